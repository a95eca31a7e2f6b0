// The subfolders of one folder for the folder picker. `query_folders` lists files and folders alike, in
// no fixed order, so any page may hold folders: the pages are read one after the other until one comes
// back short, and each yields the folders it holds.

import type { FileRow } from './file-row';

/** Asks one page (numbered from 1) of a folder's entries; rejects when the command fails. */
export type EntryPageFetcher = (pageNo: number) => Promise<FileRow[]>;

/**
 * The folders of each page in turn, in the order received, starting at page 1; the last page read is
 * the first with fewer than `pageSize` entries (an empty one always ends the reading). A failed page
 * ends the reading by rejecting. A consumer that stops iterating (it left the folder) asks no further
 * page.
 */
export async function* folderPages(fetch: EntryPageFetcher, pageSize: number): AsyncGenerator<FileRow[]> {
  for (let pageNo = 1; ; pageNo++) {
    const entries = await fetch(pageNo);
    yield entries.filter((entry) => !entry.isFile);
    if (entries.length === 0 || entries.length < pageSize) return;
  }
}
