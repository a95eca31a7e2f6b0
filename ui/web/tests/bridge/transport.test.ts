import { describe, expect, it } from 'vitest';
import { toAssetUrl } from '../../src/bridge';

describe('toAssetUrl', () => {
  it.each([
    ['/home/u/.local/share/com.orvel.depot/download/a b.jpg', undefined,
      '/__ovd/asset/%2Fhome%2Fu%2F.local%2Fshare%2Fcom.orvel.depot%2Fdownload%2Fa%20b.jpg'],
    ['/tmp/x/图片#1?.png', 'asset', '/__ovd/asset/%2Ftmp%2Fx%2F%E5%9B%BE%E7%89%87%231%3F.png'],
    ['01HZX3J8Q4K2M9N7P6R5S4T3V2', 'stream', '/__ovd/stream/01HZX3J8Q4K2M9N7P6R5S4T3V2'],
  ])('%s on %s', (path, protocol, expected) => {
    expect(protocol === undefined ? toAssetUrl(path) : toAssetUrl(path, protocol)).toBe(expected);
  });
});
