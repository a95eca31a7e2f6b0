// Start-up of the page: the application on its root component, then router, store container, message
// catalogue and component library, in that order, mounted on "#app".

// The very first import takes the run's token out of the address, before the router or anything else
// reads it.
import './bridge/adopt-token';
// Next: the library's base styles then come before the styles of the components that
// the templates below import, the order the library's own stylesheet has.
import vuetify from './plugins/vuetify';
import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import router from './router';
import i18n from './i18n';

createApp(App).use(router).use(createPinia()).use(i18n).use(vuetify).mount('#app');
