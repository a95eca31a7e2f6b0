// Debian's Chromium, headless, driven through playwright-core, with a profile folder of its own.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * A browser context over a fresh profile; `close` ends the browser and removes the profile. `viewport`
 * sizes the page (the window's 600 × 800 for screens that are looked at).
 */
export async function launchBrowser({ timeoutMs = 60_000, viewport = undefined } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'orvel-e2e-profile-'));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: ARGS,
      timeout: timeoutMs,
      ...(viewport ? { viewport } : {}),
    });
    context.setDefaultTimeout(15_000);
    return {
      context,
      async close() {
        await context.close().catch(() => {});
        await rm(profile, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
}
