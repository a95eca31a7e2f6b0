import { describe, expect, it } from 'vitest';
import { failureMessage, failureTexts, flattenErrors, parseMessageLines } from '../../src/bridge';
import i18n from '../../src/i18n';

const t = (key: string) => i18n.global.t(key);

describe('parseMessageLines', () => {
  it.each([
    ['settings.error.password.incorrect', { field: '', errors: ['settings.error.password.incorrect'] }],
    [
      'password: settings.error.password.length.exceed, settings.error.password.invalid',
      { field: 'password', errors: ['settings.error.password.length.exceed', 'settings.error.password.invalid'] },
    ],
    ['  padded key  ', { field: '', errors: ['padded key'] }],
    [' name :a ,b', { field: ' name ', errors: ['a', 'b'] }],
    ['invalid args `fileId`: expected a string: got 5', { field: 'invalid args `fileId`', errors: ['expected a string'] }],
    ['', { field: '', errors: [''] }],
  ])('parses %j', (line, expected) => {
    expect(parseMessageLines([line])).toEqual([expected]);
  });

  it('keeps the order of the lines', () => {
    expect(parseMessageLines(['a: x', 'y']).map((r) => r.field)).toEqual(['a', '']);
  });
});

describe('flattenErrors', () => {
  it('concatenates the keys of every record in order', () => {
    const list = [
      { field: 'a', errors: ['k1', 'k2'] },
      { field: '', errors: [] },
      { field: 'b', errors: ['k3'] },
    ];
    expect(flattenErrors(list)).toEqual(['k1', 'k2', 'k3']);
  });

  it('gives an empty list for nothing and skips records without keys', () => {
    expect(flattenErrors()).toEqual([]);
    expect(flattenErrors(null)).toEqual([]);
    expect(flattenErrors([{ field: 'x' } as never, { field: '', errors: ['k'] }])).toEqual(['k']);
  });
});

describe('error display rule', () => {
  it('joins several translated keys with ";"', () => {
    const failure = parseMessageLines([
      'name: settings.error.name.invalid',
      'password: settings.error.password.length.exceed, settings.error.password.invalid',
    ]);
    expect(failure).toHaveLength(2);
    expect(failureMessage(failure, t)).toBe('名称不能为空或长度不能超过32个字符;密码不能为空或长度不能超过32个字符;密码非法');
  });

  it('shows a single text without separator, and a key without text as the key', () => {
    expect(failureMessage(parseMessageLines(['settings.error.password.incorrect']), t)).toBe('密码不正确');
    expect(failureMessage(parseMessageLines(['error.no.such.key']), t)).toBe('error.no.such.key');
  });

  it('gives the overlay one translated text per key', () => {
    const failure = parseMessageLines(['password: settings.error.password.invalid, settings.error.password.incorrect']);
    expect(failureTexts(failure, t)).toEqual(['密码非法', '密码不正确']);
  });
});
