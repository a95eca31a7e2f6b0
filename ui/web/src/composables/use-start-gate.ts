// The start gate: a page without settings gets the first-run wizard; a page whose main key is locked
// gets the password overlay, which unlocks it with `validate_password`. The password lives only in
// this state and goes out only with `need_password` and `validate_password`.
//
// While the key is locked the native side refuses every state-changing command with the locked-key
// key; such an answer, in any view, opens the overlay instead of leaving a broken view. After a
// successful unlock the view on screen is created again, since what it loaded came from a locked key.

import { reactive, ref } from 'vue';
import { callCommand, flattenErrors, observeFailures, type FieldErrors } from '../bridge';
import { useUIState } from '../stores/ui-state';

/** The native side's answer to any gated command while the main key is locked. */
export const KEY_LOCKED = 'error.object.storage.crypt.decrypt';

export type StartPage = 'main' | 'setup';

/** Whether the native side holds settings: `settingId` differs from the empty text. */
export async function querySettingExists(): Promise<boolean> {
  const settings = await callCommand<{ settingId?: unknown } | null>('query_base_settings', {});
  return settings?.settingId !== '';
}

export function useStartGate() {
  const ui = useUIState();
  const params = reactive({ password: '', showPasswordDialog: false, msg: [] as string[] });
  const currentPage = ref<StartPage>('main');
  const checkingPassword = ref(false);
  // Known only once the gate has its first answer; a locked-key reply before that is left to the gate.
  let setUp = false;

  /** Runs once per mount of the layout root. Failures end the gate silently. */
  async function runGate(): Promise<void> {
    try {
      if (!(await querySettingExists())) {
        currentPage.value = 'setup';
        return;
      }
      setUp = true;
      const locked = await callCommand<boolean>('need_password', { password: params.password });
      console.log('need passwd', locked);
      if (locked === true) params.showPasswordDialog = true;
      else currentPage.value = 'main';
    } catch {
      // No overlay, no wizard, no message: the main layout stays.
    }
  }

  async function doSubmit(): Promise<void> {
    params.msg = [];
    checkingPassword.value = true;
    try {
      await callCommand('validate_password', { password: params.password });
      params.showPasswordDialog = false;
      checkingPassword.value = false;
      ui.reloadView();
    } catch (failure) {
      checkingPassword.value = false;
      params.msg.push(...flattenErrors(failure as FieldErrors[]));
    }
  }

  /** Opens the overlay on a locked-key answer to any command; returns the function that stops watching. */
  function watchLockedKey(): () => void {
    return observeFailures((_name, failure) => {
      if (setUp && currentPage.value === 'main' && flattenErrors(failure).includes(KEY_LOCKED)) {
        params.showPasswordDialog = true;
      }
    });
  }

  return { params, currentPage, doSubmit, checkingPassword, runGate, watchLockedKey };
}
