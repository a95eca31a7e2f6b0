import { describe, expect, it } from 'vitest';
import { folderPages } from '../../src/components/folder-pages';
import type { FileRow } from '../../src/components/file-row';

const PAGE = 20;
const entry = (id: string, isFile: boolean): FileRow => ({ id, pid: 'p', name: id, isFile, fType: isFile ? 99 : 0, size: 0, mtime: 0, ctime: 0 });
const files = (prefix: string, count: number) => Array.from({ length: count }, (_, i) => entry(`${prefix}${i}`, true));
const folder = (id: string) => entry(id, false);

// A folder listing served page by page; pages past the end are empty. `failAt` rejects that page.
function listing(pages: FileRow[][], failAt = 0) {
  const asked: number[] = [];
  const fetch = async (pageNo: number) => {
    asked.push(pageNo);
    if (pageNo === failAt) throw [{ field: '', errors: ['error.db'] }];
    return pages[pageNo - 1] ?? [];
  };
  return { fetch, asked };
}

async function collect(pages: AsyncGenerator<FileRow[]>): Promise<string[][]> {
  const seen: string[][] = [];
  for await (const folders of pages) seen.push(folders.map((row) => row.id));
  return seen;
}

describe('folderPages', () => {
  it.each([
    ['a folder after a full page of files', [files('a', 20), [...files('b', 2), folder('x')]], [[], ['x']], [1, 2]],
    ['folders on several pages, in the order received', [[folder('x'), ...files('a', 18), folder('y')], [folder('z')]], [['x', 'y'], ['z']], [1, 2]],
    ['a short first page is the only one', [[folder('x'), ...files('a', 3)]], [['x']], [1]],
    ['a full last page is followed by one empty page', [[folder('x'), ...files('a', 19)]], [['x'], []], [1, 2]],
    ['an empty folder', [], [[]], [1]],
  ])('%s', async (_name, pages, folders, asked) => {
    const source = listing(pages as FileRow[][]);
    expect(await collect(folderPages(source.fetch, PAGE))).toEqual(folders);
    expect(source.asked).toEqual(asked);
  });

  it('a failed page ends the reading after the folders of the pages before it', async () => {
    const source = listing([[folder('x'), ...files('a', 19)], files('b', 20), [folder('y')]], 2);
    const seen: string[][] = [];
    await expect(
      (async () => {
        for await (const folders of folderPages(source.fetch, PAGE)) seen.push(folders.map((row) => row.id));
      })(),
    ).rejects.toEqual([{ field: '', errors: ['error.db'] }]);
    expect(seen).toEqual([['x']]);
    expect(source.asked).toEqual([1, 2]);
  });

  it('a consumer that stops asks no further page', async () => {
    const source = listing([files('a', 20), files('b', 20), [folder('y')]]);
    for await (const _folders of folderPages(source.fetch, PAGE)) break;
    expect(source.asked).toEqual([1]);
  });
});
