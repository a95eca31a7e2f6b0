// Rows of a paged list that grows by infinite scrolling, one source of pages at a time (a folder, the
// favourites, a search). A reload empties the rows and asks page 1 of its new source; the scroll asks the
// page after the last one appended. Answers may arrive in any order, so every request belongs to the
// reload it was made under: an answer of an older reload is dropped, and the scroll waits until the
// reload's page 1 is in before it asks for more. The rows thus always hold the source's pages in order,
// without rows of another source.
//
// One instance per list; it lives on the page's single script thread.

/** Asks one page (numbered from 1) of a source; rejects when the command fails. */
export type PageFetcher<T> = (pageNo: number) => Promise<T[]>;

/** What the infinite scroll is told after a request. */
export type ScrollStatus = 'ok' | 'empty' | 'error';

export function usePagedRows<T>(rows: T[]) {
  let source: PageFetcher<T> | null = null;
  let pageNo = 0;
  let generation = 0;
  let firstPage: Promise<unknown> = Promise.resolve();

  /**
   * Empties the rows and loads page 1 of `fetch`; resolves true when it came in (false when it failed
   * or a newer reload replaced it). After a failed page 1 the scroll asks page 1 again.
   */
  function reload(fetch: PageFetcher<T>): Promise<boolean> {
    const mine = ++generation;
    source = fetch;
    pageNo = 0;
    rows.splice(0);
    const loaded = fetch(1).then(
      (records) => {
        if (mine !== generation) return false;
        rows.push(...records);
        pageNo = 1;
        return true;
      },
      () => false,
    );
    firstPage = loaded;
    return loaded;
  }

  /** Empties the rows and forgets the source: the scroll answers "empty" until the next reload. */
  function clear(): void {
    generation++;
    source = null;
    pageNo = 0;
    rows.splice(0);
    firstPage = Promise.resolve();
  }

  /** Appends the next page of the current source, as the infinite scroll asks for it. */
  async function more(): Promise<ScrollStatus> {
    // A reload may start while we wait for another one; wait until the latest page 1 is in.
    let waited: Promise<unknown>;
    do {
      waited = firstPage;
      await waited;
    } while (waited !== firstPage);
    const fetch = source;
    if (!fetch) return 'empty';
    const mine = generation;
    const next = pageNo + 1;
    let records: T[];
    try {
      records = await fetch(next);
    } catch {
      return mine === generation ? 'error' : 'ok';
    }
    // A reload came in between: its own page 1 stands, and the scroll may ask again.
    if (mine !== generation) return 'ok';
    if (records.length === 0) return 'empty';
    rows.push(...records);
    pageNo = next;
    return 'ok';
  }

  return { reload, clear, more, pageNo: () => pageNo };
}

/** Removes from `rows` every row whose id is in `ids` (rows just moved to the trash); the rest keep their places. */
export function removeRowsById(rows: { id: string }[], ids: string[]): void {
  const gone = new Set(ids);
  for (let i = rows.length - 1; i >= 0; i--) if (gone.has(rows[i].id)) rows.splice(i, 1);
}
