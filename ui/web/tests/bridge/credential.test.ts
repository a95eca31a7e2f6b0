import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hmacSha256Hex } from '../../src/bridge/sha256';
import { adoptAddressToken, bridgeToken, withCapability } from '../../src/bridge/credential';
import { useStoredToken, TEST_TOKEN } from '../support/bridge';

describe('hmacSha256Hex', () => {
  // RFC 4231 cases 1 and 2; a key longer than a block with a message of several blocks; UTF-8 text.
  it.each([
    ['\x0b'.repeat(20), 'Hi There', 'b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7'],
    ['Jefe', 'what do ya want for nothing?', '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843'],
    ['k'.repeat(100), 'm'.repeat(200), 'a6bca6f4482167eeffadc0449a346c21ffe8f96177eceecaeb182b610f6128c8'],
    ['钥匙', '/__ovd/asset/图', 'c641a258d125cd7f75177cd615124a8eaad8e3f159d5b1949a95ac9e01fea45b'],
  ])('matches the reference value for key %#', (key, message, expected) => {
    expect(hmacSha256Hex(key, message)).toBe(expected);
  });
});

describe('capabilities', () => {
  beforeEach(() => useStoredToken(TEST_TOKEN));
  afterEach(() => vi.unstubAllGlobals());

  // The bridge's tests hold the same values for the same token.
  it.each([
    ['/__ovd/events', '9ac36d3ec08d13768d37ab76331b8d5bededb246d0ac6c538361462c8ad5f1e6'],
    ['/__ovd/asset/%2Ftmp%2Fa%20b.png', '2726797533d4d5cb69626dd190f74ea260d4d5452bd75ea3253f9fbb4791ce73'],
  ])('of %s are keyed with the stored token', (path, mac) => {
    expect(bridgeToken()).toBe(TEST_TOKEN);
    expect(withCapability(path)).toBe(`${path}?cap=${mac}`);
  });
});

describe('adoptAddressToken', () => {
  afterEach(() => vi.unstubAllGlobals());

  // The page at `address`, with a token stored before ("" for none); what is stored and shown afterwards.
  function adopt(address: string, storedBefore: string) {
    useStoredToken(storedBefore);
    const shown: string[] = [];
    vi.stubGlobal('location', { href: address });
    vi.stubGlobal('history', { state: { at: 1 }, replaceState: (_state: unknown, _title: string, to: string) => shown.push(to) });
    adoptAddressToken();
    return { stored: bridgeToken(), shown };
  }

  it.each([
    ['http://127.0.0.1:5/?token=abc', 'old', { stored: 'abc', shown: ['/'] }],
    ['http://127.0.0.1:5/android/recentFiles?a=1&token=abc#x', '', { stored: 'abc', shown: ['/android/recentFiles?a=1#x'] }],
    // A reload: the address holds no token, and the stored one stays.
    ['http://127.0.0.1:5/android/recentFiles', 'old', { stored: 'old', shown: [] }],
  ])('takes the token out of %s', (address, before, expected) => {
    expect(adopt(address, before)).toEqual(expected);
  });
});
