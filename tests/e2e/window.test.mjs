// The real window: under an X server of the test's own, the program opens its GTK/WebKitGTK window,
// which loads the embedded interface and shows the first-run wizard. One step of the wizard is driven
// with X input events (the window offers no automation session), and the screen is read from the
// window's own pixels: each input is held until a screenshot shows the page took it, since on a loaded
// machine the page may show an input only seconds later, or never take it. Screenshots go under
// ORVEL_E2E_ARTEFACTS.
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
// A field's point is the middle of its input line, where a password's dots are drawn.
const FIELDS = { password: { x: 300, y: 173 }, repeat: { x: 300, y: 239 }, next: { x: 536, y: 344 } };
// A focused field's underline runs this many pixels below the field's point.
const UNDERLINE_BELOW = 11;
// A dot crosses its middle row 3 to 4 px wide; a caret 1 px, and glyphs of a label wider or stray.
const DOT_WIDTH = { min: 2, max: 6 };
// Below this grey level a pixel counts as drawn dark: a current step mark, a focused underline, a dot.
const DARK = 120;
// How long one act gets to show on the screen before it is done again, and how often it is done: on a
// machine loaded several times over its cores, up to 20 s passed from an input to a screenshot showing it.
const STEP_WAIT_MS = 30_000;
const STEP_TRIES = 3;

const state = { output: '' };

// What a timeout message adds about the program: whether it still runs, and how its output ends.
function programState() {
  if (!state.program) return '';
  const ended = state.program.exitCode ?? state.program.signalCode;
  const tail = state.output.split('\n').slice(-15).join('\n');
  return `; the program ${ended === null ? 'runs' : `ended (${ended})`}; its output ends:\n${tail}`;
}

// No wait goes on past this, so that a run which fails still has the time to stop the program (10 s at
// the most) and the X server before CTest's limit of 300 s ends it.
const WAITS_END = Date.now() + 280_000;

function until(what, check, timeoutMs = 30_000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const ends = Math.min(started + timeoutMs, WAITS_END);
    const poll = async () => {
      const value = await check().catch(() => null);
      if (value) return resolve(value);
      if (Date.now() > ends) {
        const cut = ends < started + timeoutMs ? ' (the run is out of time)' : '';
        return reject(new Error(`timed out waiting for ${what}${cut}${programState()}`));
      }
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

// The window as it stands: saved as window-<name>.png, its pixels read once as 8-bit RGB.
async function screenshot(name) {
  await mkdir(ARTEFACTS, { recursive: true });
  const path = join(ARTEFACTS, `window-${name}.png`);
  await x('/usr/bin/import', '-window', state.window.id, path);
  const { stdout: rgb } = await run('/usr/bin/convert', [path, '-depth', '8', 'rgb:-'], {
    encoding: 'buffer',
    maxBuffer: 16 << 20,
  });
  const { width } = state.window;
  // The grey level (0–255) of one pixel.
  const grey = ({ x: px, y: py }) => {
    const at = (py * width + px) * 3;
    return Math.round(0.2126 * rgb[at] + 0.7152 * rgb[at + 1] + 0.0722 * rgb[at + 2]);
  };
  return { grey };
}

async function currentStep(name) {
  const shot = await screenshot(name);
  const dark = STEP_MARKS.map((mark, index) => (shot.grey(mark) < DARK ? index : -1)).filter((index) => index >= 0);
  return dark.length === 1 ? dark[0] : null;
}

// A focused field draws its underline 2 px thick and dark; an idle one draws it 1 px and light grey,
// a pixel lower.
function isFocused(shot, field) {
  return shot.grey({ x: field.x, y: field.y + UNDERLINE_BELOW }) < DARK;
}

// How many characters a password field holds: the dots it draws along its input line, left of the
// field's middle. A caret there is not counted, and anything wider than a dot (a label on its way up)
// means no count.
function maskedLength(shot, field) {
  const widths = [];
  let run = 0;
  for (let px = 0; px <= field.x; px++) {
    if (shot.grey({ x: px, y: field.y }) < DARK) {
      run++;
    } else if (run > 0) {
      widths.push(run);
      run = 0;
    }
  }
  if (run > 0) widths.push(run);
  if (widths.some((width) => width > DOT_WIDTH.max)) return null;
  return widths.filter((width) => width >= DOT_WIDTH.min).length;
}

// Does `act`, then waits until `taken` sees the page take it; an act the page has not taken within
// `waitMs` is done again, up to `tries` times in all. The last screenshot shows how it stood.
async function holdStep(what, act, taken, { waitMs = STEP_WAIT_MS, tries = STEP_TRIES } = {}) {
  for (let attempt = 1; attempt <= tries; attempt++) {
    await act();
    const done = await until(what, taken, waitMs).then(() => true, () => false);
    if (done) return;
    console.log(`${what}: not taken within ${waitMs} ms (try ${attempt} of ${tries})`);
  }
  throw new Error(`${what}: not taken after ${tries} tries${programState()}`);
}

// Types the password into a field only once the field has the focus, and goes on only once the field
// draws as many dots as the password has characters. A retyping replaces what the field holds.
async function fill(name, field) {
  const focus = () =>
    holdStep(`the focus on the ${name} field`, () => clickAt(field), async () =>
      isFocused(await screenshot(`focus-${name}`), field),
    );
  const type = async () => {
    await focus();
    await x('/usr/bin/xdotool', 'key', 'ctrl+a');
    await x('/usr/bin/xdotool', 'type', '--delay', '120', PASSWORD);
  };
  await holdStep(`the ${name} field holding the password`, type, async () =>
    maskedLength(await screenshot(`filled-${name}`), field) === PASSWORD.length,
  );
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
    // On a machine loaded several times over its cores a start maps its window after a minute and a
    // half, and a fresh start would begin all of that again: the first start gets two minutes.
    state.window = await until('the window', findWindow, 120_000).catch(async (error) => {
      // Seen once on a CI machine, never here: no window for a whole minute at an ordinary load. Say
      // how that start went, then give one fresh start its chance.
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
    await fill('password', FIELDS.password);
    await fill('repeat', FIELDS.repeat);
    // Should a slow first click have moved the wizard after all, a repeated one lands among the store
    // step's empty fields and moves nothing.
    const moved = await holdStep(
      'the store step',
      () => clickAt(FIELDS.next),
      async () => (await currentStep('02-wizard-store')) === 1,
    ).then(() => true, () => false);
    assert.ok(moved, 'the wizard did not reach the store step');
    // A step of the page alone: the native side has still not been set up.
    assert.doesNotMatch(state.output, /-> app_setup/);
  });
});
