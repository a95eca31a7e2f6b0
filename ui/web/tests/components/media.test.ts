import { describe, expect, it } from 'vitest';
import { neighboursOf } from '../../src/components/media/neighbours';
import { nextTrackIndex, playModeOf } from '../../src/components/media/play-mode';
import { PLAY_MODE_LOOP_LIST, PLAY_MODE_ORDINAL, PLAY_MODE_SHUFFLE } from '../../src/constants';

describe('neighboursOf', () => {
  it.each([
    ['middle picture', { rowNum: 2, prevNextIds: [{ rownum: 1, id: 'a' }, { rownum: 2, id: 'b' }, { rownum: 3, id: 'c' }] }, 'a', 'c'],
    ['first picture', { rowNum: 1, prevNextIds: [{ rownum: 1, id: 'a' }, { rownum: 2, id: 'b' }] }, '', 'b'],
    ['last picture', { rowNum: 3, prevNextIds: [{ rownum: 2, id: 'b' }, { rownum: 3, id: 'c' }] }, 'b', ''],
    ['only picture', { rowNum: 1, prevNextIds: [{ rownum: 1, id: 'a' }] }, '', ''],
    ['rows out of order', { rowNum: 5, prevNextIds: [{ rownum: 6, id: 'n' }, { rownum: 5, id: 'x' }, { rownum: 4, id: 'p' }] }, 'p', 'n'],
    ['no list', { rowNum: 1, prevNextIds: null }, '', ''],
    ['no answer', null, '', ''],
  ])('%s', (_name, answer, prevId, nextId) => {
    expect(neighboursOf(answer)).toEqual({ prevId, nextId });
  });
});

describe('play modes', () => {
  it('the mode button cycles in order, shuffle, loop and back', () => {
    expect([0, 1, 2, 3, 4].map(playModeOf)).toEqual([
      PLAY_MODE_ORDINAL,
      PLAY_MODE_SHUFFLE,
      PLAY_MODE_LOOP_LIST,
      PLAY_MODE_ORDINAL,
      PLAY_MODE_SHUFFLE,
    ]);
  });

  it.each([
    ['in order goes on', PLAY_MODE_ORDINAL, 0, 3, 1],
    ['in order wraps from the last entry to the first', PLAY_MODE_ORDINAL, 2, 3, 0],
    ['loop wraps the same way', PLAY_MODE_LOOP_LIST, 2, 3, 0],
    ['a one-entry list chooses its entry again', PLAY_MODE_ORDINAL, 0, 1, 0],
    ['an empty list chooses nothing', PLAY_MODE_ORDINAL, 0, 0, -1],
    ['a current track not on the list chooses nothing', PLAY_MODE_LOOP_LIST, -1, 3, -1],
  ])('%s', (_name, mode, current, count, next) => {
    expect(nextTrackIndex(mode, current, count)).toBe(next);
  });

  it('shuffle draws floor(r × n), the current entry included, and stays inside the list', () => {
    expect(nextTrackIndex(PLAY_MODE_SHUFFLE, 1, 4, () => 0)).toBe(0);
    expect(nextTrackIndex(PLAY_MODE_SHUFFLE, 1, 4, () => 0.26)).toBe(1);
    expect(nextTrackIndex(PLAY_MODE_SHUFFLE, 1, 4, () => 0.9999999999)).toBe(3);
    expect(nextTrackIndex(PLAY_MODE_SHUFFLE, 0, 0, () => 0.5)).toBe(-1);
  });
});
