import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import i18n from '../../src/i18n';

const { t } = i18n.global;
const messages = i18n.global.messages.value as Record<string, Record<string, unknown>>;

// The native sources that hold every message key the native side can put in a failure text.
const NATIVE_SOURCES = ['app/error.h', 'core/crypt_error.cpp', 'core/model/payload.cpp', 'app/settings/password_gate.h'];
const TOP = fileURLToPath(new URL('../../../../', import.meta.url));

function nativeKeys(): string[] {
  const keys = new Set<string>();
  for (const source of NATIVE_SOURCES) {
    const text = readFileSync(TOP + source, 'utf8');
    for (const [, key] of text.matchAll(/"((?:error|settings|all\.files)\.[A-Za-z0-9_.]+)"/g)) keys.add(key);
  }
  return [...keys].sort();
}

describe('message catalogue', () => {
  it('speaks Chinese, with Chinese as the fallback', () => {
    expect(i18n.global.locale.value).toBe('zh-CN');
    expect(i18n.global.fallbackLocale.value).toBe('zh-CN');
  });

  it('finds group keys by path and flat keys as a whole', () => {
    expect(t('commonButton.submit')).toBe('提交');
    expect(t('settings.error.password.incorrect')).toBe('密码不正确');
  });

  it('has a Chinese and an English text for every key the native side sends', () => {
    const keys = nativeKeys();
    // The application errors alone are 45 variants; a failed scan must not pass as "nothing missing".
    expect(keys.length).toBeGreaterThan(60);
    for (const locale of ['zh-CN', 'en-US']) {
      const missing = keys.filter((key) => typeof messages[locale][key] !== 'string' || messages[locale][key] === '');
      expect(missing, locale).toEqual([]);
    }
    expect(t('error.gfile.file.not.exists')).toBe('文件不存在');
    expect(t('error.object.storage.invalid', {}, { locale: 'en-US' })).toBe('The storage settings are not valid');
  });

  it('keeps the texts the screens quote where the native table names the same key', () => {
    expect(t('error.io.error')).toBe('下载失败：网络异常');
    expect(t('error.object.storage.put.object.forbidden')).toBe('上传失败：无权限');
    expect(t('settings.error.secret.key.invalid')).toBe('密钥非法');
    expect(t('settings.error.secret_key.invalid')).toBe('Secret Key过长');
  });

  it('shows a key without a text as the key', () => {
    expect(t('error.no.such.key')).toBe('error.no.such.key');
  });

  it('falls back to Chinese from the English table', () => {
    expect(t('commonButton.submit', {}, { locale: 'en-US' })).toBe('Submit');
    expect(t('commonButton.cancel', {}, { locale: 'en-US' })).toBe('取消');
  });

  it('says in each language why a browser tab opens no file chooser', () => {
    const key = 'all.files.message.upload.needs.window';
    expect(t(key)).toMatch(/^选择要上传的文件需要欧维空间的窗口/);
    expect(t(key, {}, { locale: 'en-US' })).toMatch(/^Choosing files to upload needs the Orvel Depot window/);
  });

  it('compiles the name rule text as plain text', () => {
    expect(t('error.gfile.name.invalid')).toBe('名称不能包含字符 \\/*?:<>&#124;"');
  });

  it('compiles every text of both tables', () => {
    for (const locale of ['zh-CN', 'en-US'] as const) {
      const flat = (value: unknown, path: string[] = []): string[] =>
        typeof value === 'string'
          ? [path.join('.')]
          : Object.entries(value as object).flatMap(([key, inner]) => flat(inner, [...path, key]));
      for (const key of flat(messages[locale])) {
        expect(t(key, {}, { locale }), `${locale} ${key}`).not.toBe(key);
      }
    }
  });
});
