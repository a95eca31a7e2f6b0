// Cold start of the interface: for every run a freshly started program (new home, so the first-run
// wizard) and a fresh Chromium profile (empty cache) in the window's size; prints first paint, first
// contentful paint and the time until the wizard is on screen, each from navigation start, then the
// median, fastest and slowest run, and the JavaScript and stylesheet sizes of the built interface.
// With several executables the runs alternate between them, so a busy machine weighs on all alike; the
// machine's load average is printed beside the figures. The browser is given --settle milliseconds after
// its own start before the page is opened: its start-up work is not the interface's.
//
// Usage: node bench/first_paint.mjs [--runs=N (7)] [--settle=MS (1000)] [--dist=FOLDER (ui/web/dist)]
//        [executable ...]   (default executable: build-release/orvel-depot)
import { readdir, readFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { launchBrowser } from '../tests/e2e/support/browser.mjs';
import { Program } from '../tests/e2e/support/program.mjs';
import { pageTimings } from '../tests/e2e/support/timings.mjs';

const top = join(dirname(fileURLToPath(import.meta.url)), '..');
const options = Object.fromEntries(
  process.argv.slice(2).filter((a) => a.startsWith('--')).map((a) => a.slice(2).split('=')),
);
const executables = process.argv.slice(2).filter((a) => !a.startsWith('--'));
if (executables.length === 0) executables.push(join(top, 'build-release', 'orvel-depot'));
const runs = Number(options.runs ?? 7);
const dist = options.dist ?? join(top, 'ui', 'web', 'dist');
const settleMs = Number(options.settle ?? 1000);

async function oneRun(executable) {
  const program = await Program.start(executable);
  const browser = await launchBrowser({ viewport: { width: 600, height: 800 } });
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.waitForTimeout(settleMs);
    await page.goto(program.address);
    await page.locator('#ovd-setup').waitFor();
    const wizard = await page.evaluate(() => performance.now());
    // The paint entries are recorded once the frame has been presented, which may come just after the
    // wizard is found on screen.
    await page.waitForFunction(() => performance.getEntriesByType('paint').length >= 2);
    return { ...(await pageTimings(page)), wizard };
  } finally {
    await browser.close();
    await program.stop();
  }
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)}  min ${sorted[0].toFixed(0)}  max ${sorted.at(-1).toFixed(0)}`;
}

const kB = (n) => `${(n / 1000).toFixed(1)} kB`;

async function bundleSizes() {
  const folder = dist;
  const html = await readFile(join(folder, 'index.html'), 'utf8');
  const entry = html.match(/src="\/assets\/([^"]+\.js)"/)?.[1];
  const files = (await readdir(join(folder, 'assets'))).filter((name) => /\.(js|css)$/.test(name));
  const totals = { js: [0, 0], css: [0, 0] };
  const lines = [];
  for (const name of files.sort()) {
    const bytes = await readFile(join(folder, 'assets', name));
    const gz = gzipSync(bytes, { level: 9 }).length;
    const kind = name.endsWith('.js') ? 'js' : 'css';
    totals[kind][0] += bytes.length;
    totals[kind][1] += gz;
    if (name === entry || bytes.length > 20_000) {
      lines.push(`  ${name}${name === entry ? ' (entry)' : ''}: ${kB(bytes.length)}, gzip ${kB(gz)}`);
    }
  }
  lines.push(`  all JavaScript (${files.filter((n) => n.endsWith('.js')).length} files): ${kB(totals.js[0])}, gzip ${kB(totals.js[1])}`);
  lines.push(`  all stylesheets: ${kB(totals.css[0])}, gzip ${kB(totals.css[1])}`);
  return lines.join('\n');
}

const results = executables.map(() => []);
for (let i = 0; i < runs; ++i) {
  for (const [k, executable] of executables.entries()) {
    const r = await oneRun(executable);
    results[k].push(r);
    console.log(
      `run ${i + 1} ${executable}: first paint ${r.firstPaint?.toFixed(0)} ms, ` +
        `first contentful paint ${r.firstContentfulPaint?.toFixed(0)} ms, wizard ${r.wizard.toFixed(0)} ms`,
    );
  }
}
for (const [k, executable] of executables.entries()) {
  console.log(`${executable}, ${runs} cold runs, ms from navigation start (load average ${loadavg()[0].toFixed(1)}):`);
  console.log(`  first paint             ${summary(results[k].map((r) => r.firstPaint))}`);
  console.log(`  first contentful paint  ${summary(results[k].map((r) => r.firstContentfulPaint))}`);
  console.log(`  wizard on screen        ${summary(results[k].map((r) => r.wizard))}`);
}
console.log(`bundle (${dist}):`);
console.log(await bundleSizes());
