// One browser-test session per test file: the program (headless, fresh home) and Chromium (fresh
// profile) are started before the file's tests and always stopped after them. A hard time limit stops
// both and ends the run should anything hang.
import { after, before } from 'node:test';
import { Program } from './program.mjs';
import { launchBrowser } from './browser.mjs';
import { startServices } from './services.mjs';

/** The program under test: the first argument, else ORVEL_E2E_PROGRAM. */
function programPath() {
  const path = process.argv[2] ?? process.env.ORVEL_E2E_PROGRAM;
  if (!path) throw new Error('pass the orvel-depot executable as the first argument or in ORVEL_E2E_PROGRAM');
  return path;
}

/**
 * Registers start and stop hooks; the returned object holds program, browser, page and pageErrors.
 * With `services`, the test services run first (session.services) and the program trusts their CA;
 * `session.restartProgram()` then starts the same installation again. `viewport` sizes the page.
 */
export function useSession({ limitMs = 180_000, services = false, viewport = undefined } = {}) {
  const session = { pageErrors: [] };
  let guard;
  let programEnv = {};

  const stopAll = async () => {
    await session.browser?.close();
    await session.program?.stop();
    await session.services?.stop();
  };

  session.restartProgram = async () => {
    const { home } = session.program;
    await session.program.stop({ keepHome: true });
    session.program = await Program.start(programPath(), { home, env: programEnv });
    return session.program;
  };

  before(
    async () => {
      guard = setTimeout(() => {
        console.error(`e2e: stopping after the time limit of ${limitMs} ms`);
        stopAll().finally(() => process.exit(1));
      }, limitMs);
      guard.unref();
      if (services) {
        session.services = await startServices();
        programEnv = { ORVEL_DEPOT_CA_FILE: session.services.ca_file };
      }
      session.program = await Program.start(programPath(), { env: programEnv });
      session.browser = await launchBrowser({ viewport });
      const { context } = session.browser;
      session.page = context.pages()[0] ?? (await context.newPage());
      session.page.on('pageerror', (error) => session.pageErrors.push(error.message));
    },
    { timeout: 120_000 },
  );

  after(
    async () => {
      clearTimeout(guard);
      await stopAll();
    },
    { timeout: 60_000 },
  );

  return session;
}
