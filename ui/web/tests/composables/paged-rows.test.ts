import { describe, expect, it } from 'vitest';
import { removeRowsById, usePagedRows, type PageFetcher } from '../../src/composables/use-paged-rows';
import { useFileSelection } from '../../src/composables/use-file-selection';
import { trashDaysLeft } from '../../src/constants/format';

// A source whose answers the test releases by hand, in any order.
function heldSource(name: string, pages: number) {
  const waiting: { pageNo: number; release: () => void; fail: () => void }[] = [];
  const fetch: PageFetcher<string> = (pageNo) =>
    new Promise((resolve, reject) => {
      const rows = pageNo <= pages ? [`${name}${pageNo}a`, `${name}${pageNo}b`] : [];
      waiting.push({ pageNo, release: () => resolve(rows), fail: () => reject([{ field: '', errors: ['error.db'] }]) });
    });
  const take = (pageNo: number) => {
    const index = waiting.findIndex((entry) => entry.pageNo === pageNo);
    if (index < 0) throw new Error(`page ${pageNo} of ${name} was not asked`);
    return waiting.splice(index, 1)[0];
  };
  return { fetch, take, asked: () => waiting.map((entry) => entry.pageNo) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('paged rows', () => {
  it('holds the scroll back until page 1 is in, then appends pages in order until an empty one', async () => {
    const rows: string[] = [];
    const paged = usePagedRows(rows);
    const source = heldSource('a', 2);
    const first = paged.reload(source.fetch);
    const scrolled = paged.more();
    await settle();
    expect(source.asked()).toEqual([1]);
    source.take(1).release();
    expect(await first).toBe(true);
    await settle();
    source.take(2).release();
    expect(await scrolled).toBe('ok');
    const end = paged.more();
    await settle();
    source.take(3).release();
    expect(await end).toBe('empty');
    expect(rows).toEqual(['a1a', 'a1b', 'a2a', 'a2b']);
    expect(paged.pageNo()).toBe(2);
  });

  it('drops the answers of a source that a reload replaced, whatever order they come in', async () => {
    const rows: string[] = [];
    const paged = usePagedRows(rows);
    const a = heldSource('a', 5);
    const b = heldSource('b', 5);
    paged.reload(a.fetch);
    a.take(1).release();
    await settle();
    const scrolled = paged.more();
    await settle();
    const reloaded = paged.reload(b.fetch);
    a.take(2).release();
    // The scroll's page of the old folder is dropped and it may ask again.
    expect(await scrolled).toBe('ok');
    const next = paged.more();
    b.take(1).release();
    expect(await reloaded).toBe(true);
    await settle();
    b.take(2).release();
    expect(await next).toBe('ok');
    expect(rows).toEqual(['b1a', 'b1b', 'b2a', 'b2b']);
  });

  it('after a failed page 1 asks page 1 again; a failed further page answers "error"; clear answers "empty"', async () => {
    const rows: string[] = [];
    const paged = usePagedRows(rows);
    const a = heldSource('a', 3);
    const first = paged.reload(a.fetch);
    a.take(1).fail();
    expect(await first).toBe(false);
    const retry = paged.more();
    await settle();
    a.take(1).release();
    expect(await retry).toBe('ok');
    const failing = paged.more();
    await settle();
    a.take(2).fail();
    expect(await failing).toBe('error');
    expect(rows).toEqual(['a1a', 'a1b']);
    paged.clear();
    expect(rows).toEqual([]);
    expect(await paged.more()).toBe('empty');
  });

  it('removes the rows of deleted ids and keeps the rest in place', () => {
    const rows = ['a', 'b', 'c', 'd'].map((id) => ({ id }));
    removeRowsById(rows, ['b', 'd', 'x']);
    expect(rows.map((row) => row.id)).toEqual(['a', 'c']);
  });
});

describe('file selection', () => {
  it('acts on the selection before the click: tick A, tick B, untick B leaves A alone', () => {
    const rows = [{ id: 'A' }, { id: 'B' }, { id: 'C', isSelected: false }] as { id: string; isSelected?: boolean }[];
    const { selection, tick, single, clear, ids } = useFileSelection();
    tick(rows[0]);
    tick(rows[1]);
    expect(selection.selectedOne).toBe(false);
    tick(rows[1]);
    expect(selection.show).toBe(true);
    expect(selection.selectedOne).toBe(true);
    expect(single(rows)?.id).toBe('A');
    expect(rows.map((row) => !!row.isSelected)).toEqual([true, false, false]);
    tick(rows[2]);
    expect(ids()).toEqual(['A', 'C']);
    clear(rows);
    expect(rows.some((row) => row.isSelected)).toBe(false);
    expect([selection.show, selection.selectedOne, single(rows)]).toEqual([false, false, undefined]);
  });

  it('keeps a tick across a reload with equal rows, and the next click on the new row unticks it', () => {
    const { selection, tick, isTicked } = useFileSelection();
    tick({ id: 'A' });
    const reloaded = { id: 'A' } as { id: string; isSelected?: boolean };
    expect(isTicked('A')).toBe(true);
    tick(reloaded);
    expect([isTicked('A'), reloaded.isSelected, selection.show]).toEqual([false, false, false]);
  });
});

describe('days left in the trash', () => {
  const now = 1_800_000_000_000;
  const hour = 3_600_000;
  it.each([
    ['deleted a moment ago', now - 1000, 14],
    ['deleted a day ago', now - 24 * hour, 13],
    ['deleted 14 days and 13 hours ago', now - (14 * 24 + 13) * hour, 0],
    ['past its expiry', now - 20 * 24 * hour, 0],
  ])('%s', (_case, ctime, days) => {
    expect(trashDaysLeft(ctime, now)).toBe(days);
  });
});
