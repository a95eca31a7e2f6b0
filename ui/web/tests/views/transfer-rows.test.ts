import { describe, expect, it } from 'vitest';
import { mergeFinishedPage, mergeProgress, uniqueRows, type TransferRow } from '../../src/views/transfer-mission/transfer-rows';

const row = (id: string, extra: Partial<TransferRow> = {}): TransferRow => ({
  id,
  name: `${id}.bin`,
  fileType: 999,
  size: 100,
  uploadedBytes: 0,
  progress: 0,
  mtime: 1,
  status: 3,
  errMsg: '',
  ...extra,
});

// A record as the event carries it: snake_case keys.
const record = (id: string, fields: Record<string, unknown>) => ({
  id,
  name: `${id}.bin`,
  file_type: 999,
  size: 100,
  uploaded_bytes: 0,
  progress: 0,
  mtime: 2,
  status: 3,
  err_msg: '',
  ...fields,
});

describe('mergeProgress', () => {
  it('updates listed rows and keeps sent bytes when the record reports 0', () => {
    const running = [row('a', { uploadedBytes: 40 }), row('b')];
    const finished: TransferRow[] = [];
    mergeProgress(running, finished, {
      total: 2,
      records: [record('a', { uploaded_bytes: 0, progress: 7, mtime: 9 }), record('b', { uploaded_bytes: 60, status: 8, err_msg: 'error.io.error' })],
    });
    expect(running.map((r) => [r.id, r.uploadedBytes, r.progress, r.mtime, r.status, r.errMsg])).toEqual([
      ['a', 40, 7, 9, 3, ''],
      ['b', 60, 0, 2, 8, 'error.io.error'],
    ]);
    expect(finished).toEqual([]);
  });

  it('moves done and unlisted rows to the front of finished, in reverse order, and never adds rows', () => {
    const running = [row('a'), row('b'), row('c'), row('d')];
    const finished = [row('old', { status: 1 })];
    mergeProgress(running, finished, {
      total: 3,
      records: [record('a', { status: 1 }), record('c', { uploaded_bytes: 10 }), record('new', {})],
    });
    expect(running.map((r) => r.id)).toEqual(['c']);
    expect(finished.map((r) => r.id)).toEqual(['d', 'b', 'a', 'old']);
    expect(finished[2].status).toBe(1);
    expect(finished[0].status).toBe(3); // an unlisted row keeps what it had
  });

  it('keeps a row whose bytes reached its size until its task is done', () => {
    const running = [row('up'), row('empty', { size: 0, status: 0 })];
    const finished: TransferRow[] = [];
    mergeProgress(running, finished, {
      total: 2,
      records: [record('up', { uploaded_bytes: 130 }), record('empty', { size: 0, status: 0 })],
    });
    expect(running.map((r) => r.id)).toEqual(['up', 'empty']);
  });

  it.each([
    ['total 0', { total: 0, records: [record('a', {})] }],
    ['no records', { total: 2, records: [] }],
    ['records not a list', { total: 2, records: null }],
    ['no payload', null],
  ])('an event with %s moves every row, failed ones included', (_name, payload) => {
    const running = [row('a'), row('f', { status: 8 })];
    const finished: TransferRow[] = [];
    mergeProgress(running, finished, payload);
    expect(running).toEqual([]);
    expect(finished.map((r) => r.id)).toEqual(['f', 'a']);
  });
});

describe('uniqueRows', () => {
  it('keeps the first row of each id, in order', () => {
    expect(uniqueRows([row('a'), row('b'), row('a', { name: 'later' })]).map((r) => [r.id, r.name])).toEqual([
      ['a', 'a.bin'],
      ['b', 'b.bin'],
    ]);
    expect(uniqueRows(undefined)).toEqual([]);
  });
});

describe('mergeFinishedPage', () => {
  it('keeps rows that events moved before the page came, and lists a task on both pages once, as finished', () => {
    // "b" ended and was moved by an event after the finished page was read; "c" ended between the two
    // answers, so both pages hold it.
    const running = [row('a'), row('c')];
    const finished = [row('b')];
    mergeFinishedPage(running, finished, [row('c', { status: 1 }), row('old', { status: 1 })]);
    expect(running.map((r) => r.id)).toEqual(['a']);
    expect(finished.map((r) => [r.id, r.status])).toEqual([
      ['b', 3],
      ['c', 1],
      ['old', 1],
    ]);
  });

  it('lets the page replace a moved row it also holds, and an empty page change nothing', () => {
    const running: TransferRow[] = [];
    const finished = [row('a', { status: 3 })];
    mergeFinishedPage(running, finished, [row('a', { status: 1 })]);
    expect(finished.map((r) => [r.id, r.status])).toEqual([['a', 1]]);
    mergeFinishedPage(running, finished, []);
    expect(finished.map((r) => r.id)).toEqual(['a']);
  });
});
