// Values every list, viewer, player and transfer list shares: paging, order and view types, music play
// modes, the file status enumeration and the tests on catalog file type numbers. No state, no commands.

/** Number of the first page of a paged command. */
export const FIRST_PAGE_NO = 1;
/** Rows asked for per page by every paged list. */
export const PAGE_SIZE = 20;

// Order types as the catalog commands take them in `orderType`.
export const ORDER_BY_NAME_ASC = 0;
export const ORDER_BY_NAME_DESC = 1;
export const ORDER_BY_MTIME_ASC = 2;
/** Newest first: the starting order of every list. */
export const ORDER_BY_MTIME_DESC = 3;
export const ORDER_BY_SIZE_ASC = 4;
export const ORDER_BY_SIZE_DESC = 5;

export const VIEW_TYPE_LIST = 0;
export const VIEW_TYPE_ICON = 1;

// Music play modes; their labels are "all.files.music.play.ordinal", ".shuffle" and ".loop.list".
export const PLAY_MODE_ORDINAL = 0;
export const PLAY_MODE_SHUFFLE = 1;
export const PLAY_MODE_LOOP_LIST = 2;

/**
 * File and transfer task states, the values of the catalog's status column. Like a numeric TypeScript
 * enum it looks up both ways: FileStatus.Done is 1 and FileStatus[1] is "Done".
 */
export enum FileStatus {
  Init = 0,
  Done = 1,
  Deleted = 2,
  Uploading = 3,
  Downloading = 4,
  Moving = 5,
  Backup = 6,
  Rename = 7,
  Failed = 8,
}

// Tests on the catalog's `file_type` (`fType` in the page's rows); all bounds inclusive.
const between = (type: number, low: number, high: number) => type >= low && type <= high;

export const isFolderType = (type: number) => type === 0;
export const isImageType = (type: number) => between(type, 100, 199);
export const isGifType = (type: number) => type === 103;
export const isJpegType = (type: number) => type === 105 || type === 106;
export const isPngType = (type: number) => type === 107;
export const isVideoType = (type: number) => between(type, 200, 299);
/** Only these videos open the player; other video types show the video glyph only. */
export const isPlayableVideoType = (type: number) => type === 200 || type === 201;
export const isAudioType = (type: number) => between(type, 300, 399);
export const isPlayableAudioType = (type: number) => between(type, 300, 310);
export const isArchiveType = (type: number) => between(type, 400, 499);
