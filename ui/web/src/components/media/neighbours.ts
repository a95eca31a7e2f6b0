// The previous and next picture of the image viewer, read from a `get_prev_next_file` answer: the rows
// around the picture's own row number, the smaller number being the previous one.

export interface RowNumId {
  rownum: number;
  id: string;
}

export interface PrevNextAnswer {
  rowNum?: number;
  prevNextIds?: RowNumId[] | null;
}

/** The neighbours' ids ('' for none); later rows of the same side replace earlier ones. */
export function neighboursOf(answer: PrevNextAnswer | null | undefined): { prevId: string; nextId: string } {
  let prevId = '';
  let nextId = '';
  const own = answer?.rowNum;
  if (typeof own !== 'number' || !Array.isArray(answer?.prevNextIds)) return { prevId, nextId };
  for (const row of answer.prevNextIds) {
    if (typeof row?.id !== 'string' || typeof row.rownum !== 'number') continue;
    if (row.rownum > own) nextId = row.id;
    else if (row.rownum < own) prevId = row.id;
  }
  return { prevId, nextId };
}
