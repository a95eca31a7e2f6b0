// The rows of one transfer list and how a progress event moves them. The in-progress rows follow the
// events; a row leaves them, for the front of the finished rows, once the native side reports its task
// done or stops listing it. The bytes done never decide it: an upload's bytes sent include the
// encryption overhead and reach the size before the last chunk is stored, and a 0-byte file would move
// while still waiting.

import { camelizeKeys } from '../../bridge';
import { FileStatus } from '../../constants';

/** A transfer task row with camelCase keys; only the fields the lists show are named. */
export interface TransferRow {
  id: string;
  name: string;
  fileType: number;
  size: number;
  uploadedBytes: number;
  progress: number;
  mtime: number;
  status: number;
  errMsg?: string | null;
  [key: string]: unknown;
}

/** A progress event's payload as the native side sends it (snake_case keys). */
export interface ProgressPayload {
  total?: number;
  records?: unknown;
}

/** The page's rows of `records`, in order, without a second row of an id that came earlier. */
export function uniqueRows(records: unknown): TransferRow[] {
  if (!Array.isArray(records)) return [];
  const seen = new Set<string>();
  const rows: TransferRow[] = [];
  for (const record of records as TransferRow[]) {
    if (seen.has(record.id)) continue;
    seen.add(record.id);
    rows.push(record);
  }
  return rows;
}

/**
 * Applies one event to the rows in place: listed rows take the record's progress, sent bytes (unless the
 * record reports 0), time, status and failure; done or unlisted rows move to the front of `finished`, in
 * the reverse of their in-progress order. An event never adds rows.
 */
export function mergeProgress(inProgress: TransferRow[], finished: TransferRow[], payload: ProgressPayload | null): void {
  const listed = new Map<string, TransferRow>();
  const records = payload?.records;
  if ((payload?.total ?? 0) > 0 && Array.isArray(records)) {
    for (const record of camelizeKeys(records) as TransferRow[]) listed.set(record.id, record);
  }
  const staying: TransferRow[] = [];
  for (const row of inProgress) {
    const record = listed.get(row.id);
    if (record) {
      row.progress = record.progress;
      if (record.uploadedBytes !== 0) row.uploadedBytes = record.uploadedBytes;
      row.mtime = record.mtime;
      row.status = record.status;
      row.errMsg = record.errMsg;
    }
    if (!record || record.status === FileStatus.Done) finished.unshift(row);
    else staying.push(row);
  }
  inProgress.splice(0, inProgress.length, ...staying);
}

/**
 * Puts the first page of finished tasks (already in camelCase) into `finished` without losing the rows
 * that events moved there while the page was on its way: those stay in front unless the page holds them
 * too. A task on the page that is still among the in-progress rows ended between the two answers; it
 * leaves them, so that it is shown once, as finished.
 */
export function mergeFinishedPage(inProgress: TransferRow[], finished: TransferRow[], page: TransferRow[]): void {
  const onPage = new Set(page.map((row) => row.id));
  const movedByEvents = finished.filter((row) => !onPage.has(row.id));
  finished.splice(0, finished.length, ...movedByEvents, ...page);
  const staying = inProgress.filter((row) => !onPage.has(row.id));
  inProgress.splice(0, inProgress.length, ...staying);
}
