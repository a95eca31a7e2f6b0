// Which of the nine glyphs `file-icon` draws for a file type: the first test that matches, in order.
import {
  isArchiveType,
  isAudioType,
  isFolderType,
  isGifType,
  isImageType,
  isJpegType,
  isPngType,
  isVideoType,
} from './index';

export type FileIconKind = 'folder' | 'jpeg' | 'png' | 'gif' | 'image' | 'video' | 'audio' | 'archive' | 'other';

const ABSENT_TYPE = 999;

const ORDER: [(type: number) => boolean, FileIconKind][] = [
  [isFolderType, 'folder'],
  [isJpegType, 'jpeg'],
  [isPngType, 'png'],
  [isGifType, 'gif'],
  [isImageType, 'image'],
  [isVideoType, 'video'],
  [isAudioType, 'audio'],
  [isArchiveType, 'archive'],
];

/** The glyph of `fileType`; a type matched by no test is a plain document. */
export function fileIconOf(fileType: number | undefined | null): FileIconKind {
  const type = fileType ?? ABSENT_TYPE;
  return ORDER.find(([test]) => test(type))?.[1] ?? 'other';
}
