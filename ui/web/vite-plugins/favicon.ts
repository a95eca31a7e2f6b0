// The page icon "/favicon.ico" is the window icon's picture (ui/shell/icons/icon.png), wrapped at build
// time in an icon file with one PNG-coded 32-bit image, so the two never drift apart.

import { readFileSync } from 'node:fs';
import type { Plugin } from 'vite';

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const ICON_DIR_SIZE = 6;
const ICON_ENTRY_SIZE = 16;

/** An icon file holding `png` as its single image; throws when `png` is no PNG picture. */
export function icoFromPng(png: Uint8Array): Uint8Array {
  if (png.length < 24 || PNG_SIGNATURE.some((byte, i) => png[i] !== byte)) throw new Error('not a PNG picture');
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  if (width === 0 || height === 0 || width > 256 || height > 256) throw new Error('icon sides must be 1 to 256');
  const ico = new Uint8Array(ICON_DIR_SIZE + ICON_ENTRY_SIZE + png.length);
  const out = new DataView(ico.buffer);
  out.setUint16(2, 1, true); // type: icon
  out.setUint16(4, 1, true); // one image
  out.setUint8(6, width % 256); // 256 is written as 0
  out.setUint8(7, height % 256);
  out.setUint16(10, 1, true); // colour planes
  out.setUint16(12, 32, true); // bits a pixel
  out.setUint32(14, png.length, true);
  out.setUint32(18, ICON_DIR_SIZE + ICON_ENTRY_SIZE, true);
  ico.set(png, ICON_DIR_SIZE + ICON_ENTRY_SIZE);
  return ico;
}

/** Emits "favicon.ico" made from the PNG picture at `pngPath`. */
export function favicon(pngPath: string): Plugin {
  return {
    name: 'orvel-favicon',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'favicon.ico', source: icoFromPng(readFileSync(pngPath)) });
    },
  };
}
