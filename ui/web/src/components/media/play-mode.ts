// The music player's choice of the track after the current one, by play mode.

import { PLAY_MODE_LOOP_LIST, PLAY_MODE_ORDINAL, PLAY_MODE_SHUFFLE } from '../../constants';

/** The three modes in the order the mode button steps through them (the counter modulo 3). */
export const PLAY_MODES = [PLAY_MODE_ORDINAL, PLAY_MODE_SHUFFLE, PLAY_MODE_LOOP_LIST] as const;

/** The mode that a mode counter stands for. */
export function playModeOf(counter: number): number {
  return PLAY_MODES[((counter % 3) + 3) % 3];
}

/**
 * The position of the next track after position `current` of `count` entries, or -1 when there is
 * none (an empty list, or a current track that is not on it). In order and list loop both go on from
 * the last entry to the first; shuffle draws any entry, the current one included. `random` is a
 * uniform draw in [0, 1).
 */
export function nextTrackIndex(mode: number, current: number, count: number, random: () => number = Math.random): number {
  if (count <= 0 || current < 0 || current >= count) return -1;
  if (mode === PLAY_MODE_SHUFFLE) return Math.min(count - 1, Math.floor(random() * count));
  return (current + 1) % count;
}
