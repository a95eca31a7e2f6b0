import { describe, expect, it } from 'vitest';
import i18n from '../../src/i18n';

const { t } = i18n.global;

describe('message catalogue', () => {
  it('speaks Chinese, with Chinese as the fallback', () => {
    expect(i18n.global.locale.value).toBe('zh-CN');
    expect(i18n.global.fallbackLocale.value).toBe('zh-CN');
  });

  it('finds group keys by path and flat keys as a whole', () => {
    expect(t('commonButton.submit')).toBe('提交');
    expect(t('settings.error.password.incorrect')).toBe('密码不正确');
  });

  it('shows a key without a text as the key', () => {
    expect(t('error.gfile.file.not.exists')).toBe('error.gfile.file.not.exists');
    expect(t('settings.error.secret_key.invalid')).toBe('settings.error.secret_key.invalid');
  });

  it('falls back to Chinese from the English table', () => {
    expect(t('commonButton.submit', {}, { locale: 'en-US' })).toBe('Submit');
    expect(t('commonButton.cancel', {}, { locale: 'en-US' })).toBe('取消');
  });

  it('compiles the name rule text as plain text', () => {
    expect(t('error.gfile.name.invalid')).toBe('名称不能包含字符 \\/*?:<>&#124;"');
  });
});
