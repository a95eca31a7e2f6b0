// Formatters of catalog values for display: times, sizes and percentages.

const pad2 = (n: number) => (n < 10 ? `0${n}` : String(n));

/** Milliseconds since the epoch as "YYYY-MM-DD HH:mm" in local time; the year is never padded. */
export function formatTime(ms: number): string {
  const d = new Date(ms);
  const date = `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
  return `${date} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

const KIB = 1024;
const MIB = 1024 * KIB;
const GIB = 1024 * MIB;

/** A byte count in units of 1024 with one decimal ("2.6 MB"); up to 1024 bytes as "n B". */
export function formatSize(bytes: number): string {
  if (bytes > GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes > MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  if (bytes > KIB) return `${(bytes / KIB).toFixed(1)} KB`;
  return `${bytes} B`;
}

/**
 * done / total as a whole percentage, halves rounded up. A total of 0 gives 0 rather than NaN: a task
 * whose size is not known yet shows an empty bar, not "NaN%".
 */
export function percentOf(done: number, total: number): number {
  if (total === 0) return 0;
  return Math.round((done / total) * 100);
}

const TRASH_KEEP_SECONDS = 15 * 86_400;

/**
 * Whole days until a trash entry deleted at `ctime` (ms) is removed for good, as of `now` (ms): the
 * days left rounded to the nearest whole number (halves up), less one, never below 0.
 */
export function trashDaysLeft(ctime: number, now: number): number {
  const secondsLeft = ctime / 1000 + TRASH_KEEP_SECONDS - now / 1000;
  const days = Math.round(secondsLeft / 86_400);
  return days > 0 ? days - 1 : 0;
}
