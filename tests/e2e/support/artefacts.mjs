// Screenshots of the screens a browser test passes, kept as the run's artefacts: under
// ORVEL_E2E_ARTEFACTS (CTest sets the build folder's e2e-artefacts), else ./artefacts.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';

export const ARTEFACTS = process.env.ORVEL_E2E_ARTEFACTS ?? join(process.cwd(), 'artefacts');

// A picture waits for a frame of the browser, which a loaded machine can hold back for longer than the
// actions' own time limit; the picture is kept for people to look at and decides nothing.
const SCREENSHOT_TIMEOUT_MS = 60_000;

/** Saves `page` as `<name>.png` once its transitions have settled, so the picture shows the screen as it stands. */
export async function saveScreenshot(page, name) {
  await mkdir(ARTEFACTS, { recursive: true });
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(ARTEFACTS, `${name}.png`), timeout: SCREENSHOT_TIMEOUT_MS });
}
