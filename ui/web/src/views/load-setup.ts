// The first-run wizard's chunk, shared by its route and the start gate. A new installation is the only
// one that shows it, so every other start neither fetches nor runs its code and that of its form fields.

export const loadSetup = () => import('./setup.vue');
