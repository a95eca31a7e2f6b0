import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { rawInvoke, toAssetUrl } from '../../src/bridge';
import { hmacSha256Hex } from '../../src/bridge/sha256';
import { json, stubBridge, useStoredToken, TEST_TOKEN } from '../support/bridge';

beforeEach(() => useStoredToken(TEST_TOKEN));
afterEach(() => vi.unstubAllGlobals());

describe('toAssetUrl', () => {
  it.each([
    ['/home/u/.local/share/com.orvel.depot/download/a b.jpg', undefined,
      '/__ovd/asset/%2Fhome%2Fu%2F.local%2Fshare%2Fcom.orvel.depot%2Fdownload%2Fa%20b.jpg'],
    ['/tmp/x/图片#1?.png', 'asset', '/__ovd/asset/%2Ftmp%2Fx%2F%E5%9B%BE%E7%89%87%231%3F.png'],
    ['01HZX3J8Q4K2M9N7P6R5S4T3V2', 'stream', '/__ovd/stream/01HZX3J8Q4K2M9N7P6R5S4T3V2'],
  ])('%s on %s', (path, protocol, address) => {
    const url = protocol === undefined ? toAssetUrl(path) : toAssetUrl(path, protocol);
    expect(url).toBe(`${address}?cap=${hmacSha256Hex(TEST_TOKEN, address)}`);
  });
});

describe('rawInvoke', () => {
  it('sends the stored token in its header', async () => {
    const calls = stubBridge(() => json(true));
    await rawInvoke('need_password');
    const { init } = calls[0];
    expect((init.headers as Record<string, string>)['X-Orvel-Token']).toBe(TEST_TOKEN);
  });
});
