// `useStoreSetting`: the store form model shared by the first-run wizard and the storage settings
// dialog. Every call makes new state, so the two never share values.

import { reactive } from 'vue';
import { helpers, required } from '@vuelidate/validators';
import i18n from '../i18n';

export interface Option {
  text: string;
  value: string;
}

/** The interface languages; the choice is only stored by the native side. */
export const LANG_OPTIONS: readonly Option[] = [{ text: '中文', value: 'zh-CN' }];

/** Store types; the value goes to the native side as the integer `storeType`. There is no 7 or 8. */
export const STORE_TYPE_OPTIONS: readonly Option[] = [
  { text: 'Amazon S3', value: '0' },
  { text: 'BackBlaze B2', value: '1' },
  { text: 'Wasabi', value: '2' },
  { text: '缤纷云', value: '3' },
  { text: '阿里云OSS', value: '4' },
  { text: '腾讯云COS', value: '5' },
  { text: '华为云OBS', value: '6' },
  { text: 'MinIO', value: '9' },
];

/** The label of a store type value; "" (an empty display) for a value outside the list. */
export function toStoreTypeName(value: string): string {
  return STORE_TYPE_OPTIONS.find((option) => option.value === value)?.text ?? '';
}

export interface StoreSettingData {
  id: string;
  storeType: string;
  name: string;
  accessKey: string;
  secretKey: string;
  region: string;
  bucketName: string;
  endpoint: string;
}

/** A required rule whose message is the catalogue's "不能为空", looked up when the model is made. */
export function requiredRule() {
  return helpers.withMessage(i18n.global.t('commonError.empty'), required);
}

/** The store form's arguments as the store commands take them: the type as an integer. */
export function storeArguments(data: StoreSettingData) {
  return {
    accessKey: data.accessKey,
    secretKey: data.secretKey,
    storeType: Number.parseInt(data.storeType, 10),
    bucketName: data.bucketName,
    name: data.name,
    region: data.region,
    endpoint: data.endpoint,
  };
}

export function useStoreSetting() {
  const storeSettingData = reactive<StoreSettingData>({
    id: '',
    storeType: '0',
    name: 'main',
    accessKey: '',
    secretKey: '',
    region: '',
    bucketName: '',
    endpoint: '',
  });
  const rule = requiredRule();
  const storeSettingRules = {
    name: { required: rule },
    accessKey: { required: rule },
    secretKey: { required: rule },
    region: { required: rule },
    bucketName: { required: rule },
    endpoint: { required: rule },
  };
  return {
    langOptions: LANG_OPTIONS,
    storeSettingData,
    storeSettingRules,
    storeTypeOptions: STORE_TYPE_OPTIONS,
    toStoreTypeName,
  };
}
