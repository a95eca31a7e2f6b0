import { describe, expect, it } from 'vitest';
import { formatSize, formatTime, percentOf } from '../../src/constants/format';
import { fileIconOf } from '../../src/constants/file-icon';
import { FileStatus, isImageType, isPlayableAudioType, isPlayableVideoType, isVideoType } from '../../src/constants';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1024, '1024 B'],
    [1025, '1.0 KB'],
    [1_048_576, '1024.0 KB'],
    [2_684_354, '2.6 MB'],
    [1_073_741_824, '1024.0 MB'],
    [1_073_741_825, '1.0 GB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('formatTime', () => {
  it('writes local year, month, day, hour and minute, padding all but the year', () => {
    expect(formatTime(new Date(2024, 0, 9, 7, 5, 59).getTime())).toBe('2024-01-09 07:05');
    expect(formatTime(new Date(987, 11, 31, 23, 59).getTime())).toBe('987-12-31 23:59');
  });
});

describe('percentOf', () => {
  it.each([
    [1, 3, 33],
    [2, 3, 67],
    [1, 8, 13],
    [3, 3, 100],
    [5, 0, 0],
    [0, 0, 0],
  ])('%d of %d is %d', (done, total, percent) => {
    expect(percentOf(done, total)).toBe(percent);
  });
});

describe('file types', () => {
  it('opens only the playable kinds in the players', () => {
    expect([isVideoType(202), isPlayableVideoType(202), isPlayableVideoType(201)]).toEqual([true, false, true]);
    expect([isPlayableAudioType(310), isPlayableAudioType(311)]).toEqual([true, false]);
    expect([isImageType(99), isImageType(100), isImageType(199), isImageType(200)]).toEqual([false, true, true, false]);
  });

  it('picks the first glyph whose test matches', () => {
    const cases: [number | undefined, string][] = [
      [0, 'folder'],
      [106, 'jpeg'],
      [107, 'png'],
      [103, 'gif'],
      [150, 'image'],
      [250, 'video'],
      [305, 'audio'],
      [350, 'audio'],
      [450, 'archive'],
      [500, 'other'],
      [99, 'other'],
      [undefined, 'other'],
    ];
    for (const [type, glyph] of cases) expect(fileIconOf(type), String(type)).toBe(glyph);
  });

  it('looks the file status up both ways', () => {
    expect(FileStatus.Done).toBe(1);
    expect(FileStatus[8]).toBe('Failed');
    expect(FileStatus.Init).toBe(0);
  });
});
