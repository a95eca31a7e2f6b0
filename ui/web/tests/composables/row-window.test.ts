import { describe, expect, it } from 'vitest';
import { rowOffsets, rowRange } from '../../src/composables/use-row-window';

// Five rows, the third one a tall wrapped name: tops 0, 60, 120, 300, 360; the list ends at 420.
const rows = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id }));
const offsets = rowOffsets(rows, (id) => (id === 'c' ? 180 : 60));

describe('row window', () => {
  it('sums the rows into their tops and the height of the whole list', () => {
    expect([...offsets]).toEqual([0, 60, 120, 300, 360, 420]);
  });

  it.each([
    ['the first rows of a band at the top', 0, 100, 0, 2],
    ['a band that starts on a row edge, which belongs to the row below', 60, 119, 1, 2],
    ['a band inside the tall row', 150, 250, 2, 3],
    ['a band reaching past the end', 330, 5000, 3, 5],
    ['a band above the list (its top still hidden by a header)', -500, -10, 0, 1],
    ['a band below the list', 1000, 1500, 4, 5],
    ['a band turned upside down', 200, 100, 0, 0],
  ])('%s', (_case, top, bottom, first, last) => {
    expect(rowRange(offsets, top, bottom)).toEqual({ first, last });
  });

  it('shows nothing of an empty list', () => {
    expect(rowRange(rowOffsets([], () => 60), 0, 800)).toEqual({ first: 0, last: 0 });
  });
});
