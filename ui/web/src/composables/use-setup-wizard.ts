// The first-run wizard's state and steps: base settings (0), store (1), sync (2), then one `app_setup`
// with everything. The base form is checked on every "next", the store form when leaving step 1, the
// sync form never. Failures show in the message bar by the error display rule.

import { reactive, ref } from 'vue';
import { useVuelidate } from '@vuelidate/core';
import { callCommand, flattenErrors, keysMessage, type FieldErrors } from '../bridge';
import i18n from '../i18n';
import { requiredRule, storeArguments, useStoreSetting, type StoreSettingData } from './use-store-setting';

export const LAST_STEP = 2;
const RELOAD_DELAY_MS = 1000;

// Values the wizard has no field for.
const BASE_NAME = 'name';
const CACHE_SIZE = '20';

export interface BaseForm {
  name: string;
  lang: string;
  cacheSize: string;
  password: string;
  passwordRepeat: string;
}

export interface SyncForm {
  syncUrl: string;
  syncAccessKey: string;
  syncSecretKey: string;
}

/** The arguments of `app_setup`: every value as typed, the numbers read as decimal integers. */
export function setupArguments(base: BaseForm, store: StoreSettingData, sync: SyncForm) {
  const { name: storeName, ...storeRest } = storeArguments(store);
  return {
    name: base.name,
    password: base.password,
    lang: base.lang,
    cacheSize: Number.parseInt(base.cacheSize, 10),
    ...storeRest,
    storeName,
    syncUrl: sync.syncUrl,
    syncAccessKey: sync.syncAccessKey,
    syncSecretKey: sync.syncSecretKey,
  };
}

export function useSetupWizard(reload: () => void = () => window.location.reload()) {
  const { t } = i18n.global;
  const store = useStoreSetting();
  const base = reactive<BaseForm>({ name: BASE_NAME, lang: 'zh-CN', cacheSize: CACHE_SIZE, password: '', passwordRepeat: '' });
  const rule = requiredRule();
  const baseRules = {
    name: { required: rule },
    password: { required: rule },
    passwordRepeat: { required: rule },
    cacheSize: { required: rule },
  };
  const lostDataDanger = ref(true);
  const sync = reactive<SyncForm>({ syncUrl: '', syncAccessKey: '', syncSecretKey: '' });
  const step = ref(0);
  const submitting = ref(false);
  const bar = reactive({ show: false, message: '', color: 'red-lighten-2' });

  // A field's messages appear once its form has been validated ($validate marks it dirty) and from then
  // on follow its value.
  const baseCheck = useVuelidate(baseRules, base, { $scope: false });
  const storeCheck = useVuelidate(store.storeSettingRules, store.storeSettingData, { $scope: false });

  function showError(keys: string[]) {
    bar.color = 'red-lighten-2';
    bar.message = keysMessage(keys, t);
    bar.show = true;
  }

  function showSuccess(text: string) {
    bar.color = 'success';
    bar.message = text;
    bar.show = true;
  }

  async function next(): Promise<void> {
    if (!(await baseCheck.value.$validate())) return;
    if (base.password !== base.passwordRepeat) return showError(['settings.error.password.not.match']);
    if (!lostDataDanger.value) return showError(['settings.error.lost.data.danger.true']);
    if (step.value === 1 && !(await storeCheck.value.$validate())) return;
    if (step.value === LAST_STEP) return submit();
    step.value++;
  }

  function prev(): void {
    if (step.value > 0) step.value--;
  }

  async function submit(): Promise<void> {
    const args = setupArguments(base, store.storeSettingData, sync);
    submitting.value = true;
    try {
      await callCommand('app_setup', args);
      showSuccess(t('settings.message.setup.success'));
      submitting.value = false;
      setTimeout(reload, RELOAD_DELAY_MS);
    } catch (failure) {
      showError(flattenErrors(failure as FieldErrors[]));
      submitting.value = false;
    }
  }

  return { ...store, base, lostDataDanger, sync, step, submitting, bar, baseCheck, storeCheck, next, prev };
}
