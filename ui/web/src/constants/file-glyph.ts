// The drawn path of each file kind, shared by the `file-icon` component and the file list's plain rows.
import {
  mdiFile,
  mdiFileGifBox,
  mdiFileImage,
  mdiFileJpgBox,
  mdiFileMusicOutline,
  mdiFilePngBox,
  mdiFileVideo,
  mdiFolder,
  mdiZipBoxOutline,
} from '@mdi/js';
import { fileIconOf, type FileIconKind } from './file-icon';

const GLYPHS: Record<FileIconKind, string> = {
  folder: mdiFolder,
  jpeg: mdiFileJpgBox,
  png: mdiFilePngBox,
  gif: mdiFileGifBox,
  image: mdiFileImage,
  video: mdiFileVideo,
  audio: mdiFileMusicOutline,
  archive: mdiZipBoxOutline,
  other: mdiFile,
};

/** The SVG path of the glyph of `fileType`; an absent type counts as 999. */
export function fileGlyphOf(fileType: number | undefined | null): string {
  return GLYPHS[fileIconOf(fileType)];
}
