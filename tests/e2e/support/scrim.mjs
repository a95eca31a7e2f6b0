// Full-window dialogs that slide in over a white scrim at full opacity: the page behind them is hidden.
import assert from 'node:assert/strict';

const OPAQUE_WHITE = 'rgb(255, 255, 255) 1';

/** Waits (up to `timeoutMs`, while the entry transition runs) for `dialog`'s scrim to be opaque white. */
export async function expectOpaqueWhiteScrim(dialog, timeoutMs = 3000) {
  const style = () =>
    dialog
      .locator('.v-overlay__scrim')
      .evaluate((scrim) => `${getComputedStyle(scrim).backgroundColor} ${getComputedStyle(scrim).opacity}`);
  const end = Date.now() + timeoutMs;
  while (Date.now() < end && (await style()) !== OPAQUE_WHITE) await new Promise((r) => setTimeout(r, 100));
  assert.equal(await style(), OPAQUE_WHITE);
}
