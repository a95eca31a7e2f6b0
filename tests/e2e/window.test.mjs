// The real window: under an X server of the test's own, the program opens its GTK/WebKitGTK window,
// which loads the embedded interface and shows the first-run wizard. One step of the wizard is driven
// with X input events (the window offers no automation session), and the screen is read from the
// window's own pixels. Screenshots go under ORVEL_E2E_ARTEFACTS.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

const run = promisify(execFile);
const TOOLS = ['/usr/bin/Xvfb', '/usr/bin/xwininfo', '/usr/bin/xdotool', '/usr/bin/import', '/usr/bin/convert'];
const missing = TOOLS.filter((tool) => !existsSync(tool));
const ARTEFACTS = process.env.ORVEL_E2E_ARTEFACTS ?? join(process.cwd(), 'artefacts');
// Short, and typed slowly: a loaded machine's web view can drop keys that come too fast.
const PASSWORD = 'Pass42';
const TITLE = '欧维空间';

// Where the wizard draws its step marks in the 600 × 800 window: dark for the current step.
const STEP_MARKS = [{ x: 28, y: 30 }, { x: 256, y: 30 }, { x: 484, y: 30 }];
const FIELDS = { password: { x: 300, y: 173 }, repeat: { x: 300, y: 239 }, next: { x: 536, y: 344 } };

const state = { output: '' };

// What a timeout message adds about the program: whether it still runs, and how its output ends.
function programState() {
  if (!state.program) return '';
  const ended = state.program.exitCode ?? state.program.signalCode;
  const tail = state.output.split('\n').slice(-15).join('\n');
  return `; the program ${ended === null ? 'runs' : `ended (${ended})`}; its output ends:\n${tail}`;
}

function until(what, check, timeoutMs = 30_000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = async () => {
      const value = await check().catch(() => null);
      if (value) return resolve(value);
      if (Date.now() - started > timeoutMs) return reject(new Error(`timed out waiting for ${what}${programState()}`));
      setTimeout(poll, 200);
    };
    poll();
  });
}

// The X tools print and type text in the locale's encoding: under a plain C locale (as CI runs) the
// window's Chinese title would come out as a conversion failure, so they always speak UTF-8.
async function x(command, ...args) {
  const env = { ...process.env, DISPLAY: state.display, LC_ALL: 'C.UTF-8' };
  const { stdout } = await run(command, args, { env });
  return stdout;
}

async function startX() {
  const server = spawn('/usr/bin/Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  state.xvfb = server;
  let text = '';
  server.stdio[3].setEncoding('utf8').on('data', (chunk) => (text += chunk));
  return until('the X server', async () => (text.includes('\n') ? `:${text.trim()}` : null), 10_000);
}

async function findWindow() {
  const tree = await x('/usr/bin/xwininfo', '-root', '-tree');
  const line = tree.split('\n').find((l) => l.includes(`"${TITLE}"`));
  if (!line) return null;
  const [, id, width, height] = line.match(/(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+/) ?? [];
  return id ? { id, width: Number(width), height: Number(height) } : null;
}

async function screenshot(name) {
  await mkdir(ARTEFACTS, { recursive: true });
  const path = join(ARTEFACTS, `window-${name}.png`);
  await x('/usr/bin/import', '-window', state.window.id, path);
  return path;
}

// The grey level (0–255) of one pixel of a screenshot.
async function greyAt(path, { x: px, y: py }) {
  const { stdout } = await run('/usr/bin/convert', [path, '-crop', `1x1+${px}+${py}`, '-colorspace', 'Gray', 'txt:']);
  const [, grey] = stdout.match(/\n0,0: \((\d+)/) ?? [];
  return Number(grey);
}

async function currentStep(name) {
  const path = await screenshot(name);
  const greys = await Promise.all(STEP_MARKS.map((mark) => greyAt(path, mark)));
  const dark = greys.map((grey, index) => (grey < 120 ? index : -1)).filter((index) => index >= 0);
  return dark.length === 1 ? dark[0] : null;
}

async function clickAt({ x: px, y: py }) {
  await x('/usr/bin/xdotool', 'mousemove', '--window', state.window.id, String(px), String(py), 'click', '1');
}

function startProgram() {
  const env = { ...process.env, DISPLAY: state.display, ORVEL_DEPOT_HOME: state.home, ASAN_OPTIONS: 'detect_leaks=0' };
  delete env.WAYLAND_DISPLAY;
  state.output = '';
  state.program = spawn(process.argv[2] ?? process.env.ORVEL_E2E_PROGRAM, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  state.program.stdout.setEncoding('utf8').on('data', (text) => (state.output += text));
  state.program.stderr.setEncoding('utf8').on('data', (text) => (state.output += text));
}

// A stop signal closes the window; a program that does not end within 10 s is killed.
async function stopProgram() {
  const program = state.program;
  if (!program || program.exitCode !== null || program.signalCode !== null) return;
  const gone = new Promise((resolve) => program.once('exit', resolve));
  program.kill('SIGTERM');
  const timer = setTimeout(() => program.kill('SIGKILL'), 10_000);
  await gone;
  clearTimeout(timer);
}

describe('the window', { skip: missing.length ? `missing ${missing.join(', ')}` : false }, () => {
  before(
    async () => {
      state.display = await startX();
      state.home = await mkdtemp(join(tmpdir(), 'orvel-e2e-window-'));
      startProgram();
    },
    { timeout: 30_000 },
  );

  after(async () => {
    await stopProgram();
    state.xvfb?.kill('SIGTERM');
    if (state.home) await rm(state.home, { recursive: true, force: true });
  });

  test('opens 600 × 800 with its title and loads the interface', async () => {
    state.window = await until('the window', findWindow, 45_000).catch(async (error) => {
      // Seen once on a CI machine, never here: no window for a whole minute. Say how that start
      // went, then give one fresh start its chance.
      console.log(`no window from the first start: ${error.message}`);
      await stopProgram();
      startProgram();
      return until('the window after a fresh start', findWindow, 60_000);
    });
    assert.deepEqual([state.window.width, state.window.height], [600, 800]);
    // The start gate of the page in the window asks the native side whether it is set up.
    await until('the page in the window', async () => /-> query_base_settings/.test(state.output), 60_000);
  });

  test('shows the wizard at its first step, and one step forward after both passwords', async () => {
    await until('the wizard at its first step', async () => (await currentStep('01-wizard')) === 0, 60_000);
    // Under load a click may land before the page takes input: fill both fields again until it moves.
    const fill = async (field) => {
      await clickAt(field);
      await new Promise((resolve) => setTimeout(resolve, 500));
      await x('/usr/bin/xdotool', 'key', 'ctrl+a');
      await x('/usr/bin/xdotool', 'type', '--delay', '120', PASSWORD);
    };
    let moved = false;
    for (let attempt = 0; attempt < 3 && !moved; attempt++) {
      await fill(FIELDS.password);
      await fill(FIELDS.repeat);
      await clickAt(FIELDS.next);
      moved = await until('the store step', async () => (await currentStep('02-wizard-store')) === 1, 15_000)
        .then(() => true, () => false);
    }
    assert.ok(moved, 'the wizard did not reach the store step');
    // A step of the page alone: the native side has still not been set up.
    assert.doesNotMatch(state.output, /-> app_setup/);
  });
});
