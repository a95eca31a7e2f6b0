import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { icoFromPng } from '../../vite-plugins/favicon';

const iconPath = fileURLToPath(new URL('../../../shell/icons/icon.png', import.meta.url));

describe('icoFromPng', () => {
  it('wraps the window icon as the single 32-bit image of an icon file', () => {
    const png = readFileSync(iconPath);
    const ico = icoFromPng(png);
    const view = new DataView(ico.buffer, ico.byteOffset, ico.byteLength);
    expect([view.getUint16(0, true), view.getUint16(2, true), view.getUint16(4, true)]).toEqual([0, 1, 1]);
    expect([ico[6], ico[7]]).toEqual([0, 250]); // 256 x 250, the width written as 0
    expect([view.getUint16(10, true), view.getUint16(12, true)]).toEqual([1, 32]);
    expect(view.getUint32(14, true)).toBe(png.length);
    expect(view.getUint32(18, true)).toBe(22);
    expect(Buffer.from(ico.subarray(22)).equals(png)).toBe(true);
  });

  it('refuses what is no PNG picture or too large for an icon', () => {
    expect(() => icoFromPng(new Uint8Array(40))).toThrow(/not a PNG/);
    const big = new Uint8Array(readFileSync(iconPath));
    new DataView(big.buffer).setUint32(16, 512);
    expect(() => icoFromPng(big)).toThrow(/1 to 256/);
  });
});
