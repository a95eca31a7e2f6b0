// The message catalogue: composition mode, Chinese as both the locale and the fallback, never switched
// at run time. A key found in neither table is shown as the key itself.

import { createI18n } from 'vue-i18n';
import zhCN from './zh-CN';
import enUS from './en-US';

export default createI18n({
  legacy: false,
  locale: 'zh-CN',
  fallbackLocale: 'zh-CN',
  messages: { 'zh-CN': zhCN, 'en-US': enUS },
});
