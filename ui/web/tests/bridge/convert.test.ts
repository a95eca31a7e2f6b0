import { describe, expect, it } from 'vitest';
import { camelizeKeys, toCamelCase } from '../../src/bridge';

describe('toCamelCase', () => {
  it.each([
    ['uploaded_bytes', 'uploadedBytes'],
    ['err_msg', 'errMsg'],
    ['prev_next_ids', 'prevNextIds'],
    ['row_num', 'rowNum'],
    ['fType', 'fType'],
    ['Err_Msg', 'errMsg'],
    ['a_1', 'a_1'],
    ['a__b', 'a_B'],
    ['trailing_', 'trailing_'],
    ['id', 'id'],
  ])('%s gives %s', (key, expected) => {
    expect(toCamelCase(key)).toBe(expected);
  });
});

describe('camelizeKeys', () => {
  it('converts the keys of an object', () => {
    expect(camelizeKeys({ setting_id: '1', cache_size: 5 })).toEqual({ settingId: '1', cacheSize: 5 });
  });

  it('converts the objects inside arrays but keeps the keys of nested plain objects', () => {
    const data = {
      total: 2,
      records: [
        { file_type: 106, err_msg: '', thumb_map: { file_a: { src_path: '/x' } } },
        { file_type: 0, err_msg: 'error.io.error' },
      ],
      inner_map: { file_id: 'kept' },
    };
    expect(camelizeKeys(data)).toEqual({
      total: 2,
      records: [
        { fileType: 106, errMsg: '', thumbMap: { file_a: { src_path: '/x' } } },
        { fileType: 0, errMsg: 'error.io.error' },
      ],
      innerMap: { file_id: 'kept' },
    });
  });

  it('returns scalars unchanged and builds new objects', () => {
    for (const scalar of [true, false, 0, 'text', null, undefined]) expect(camelizeKeys(scalar)).toBe(scalar);
    const data = { a_b: [{ c_d: 1 }] };
    const converted = camelizeKeys(data) as { aB: object[] };
    expect(converted).not.toBe(data);
    expect(converted.aB[0]).not.toBe(data.a_b[0]);
    expect(data).toEqual({ a_b: [{ c_d: 1 }] });
  });

  it('lets the later of two keys with the same camelCase name win', () => {
    expect(camelizeKeys({ file_id: 'first', fileId: 'second' })).toEqual({ fileId: 'second' });
  });
});
