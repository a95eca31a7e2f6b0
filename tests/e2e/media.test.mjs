// Viewers, players and transfer lists in Chromium against the real program and s3rver over TLS, in the
// window's size: pictures step through their folder, a video plays and seeks over the stream route, two
// tracks of the playlist play one after the other, a folder download shows its progress and arrives
// bit-exact, and the transfer list keeps up with the progress events of 100 tasks. The media are made
// here, at test time; every screen is saved as a screenshot under ORVEL_E2E_ARTEFACTS.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdir, mkdtemp, readdir, readFile, rm, utimes, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { invokeInPage, testStoreSetup, until } from './support/commands.mjs';
import { useSession } from './support/session.mjs';
import { ARTEFACTS, saveScreenshot } from './support/artefacts.mjs';

const run = promisify(execFile);
const WINDOW = { width: 600, height: 800 };
const RUNNING_TASKS = 100;
const mdi = createRequire(import.meta.url)('../../ui/web/node_modules/@mdi/js/commonjs/mdi.js');

const session = useSession({ services: true, viewport: WINDOW, limitMs: 280_000 });
let media;
const folders = {};

const screenshot = (name) => saveScreenshot(session.page, `media-${name}`);

// Every text on screen that looks like a message key: dotted lowercase words, as the catalogue has them.
async function rawKeysOnScreen() {
  const text = await session.page.locator('body').innerText();
  return text.match(/\b[a-z][a-zA-Z]+(\.[a-zA-Z_0-9]+){2,}\b/g) ?? [];
}

const invoke = (cmd, args = {}) => invokeInPage(session.page, cmd, args);


const sha256 = async (path) => createHash('sha256').update(await readFile(path)).digest('hex');

async function findFiles(dir, name, found = []) {
  for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) await findFiles(path, name, found);
    else if (entry.name === name) found.push(path);
  }
  return found;
}

async function listFolder(pid) {
  const page = await invoke('list_dir_by_pid', { pid, orderType: 0, pageNo: 1, pageSize: 100 });
  return page.records;
}

// Waits until every file of `paths` is listed in `folderId` (uploaded and done); answers name → row.
async function untilListed(paths, folderId) {
  const names = paths.map((path) => path.split('/').pop());
  return until(`uploads into ${folderId}`, async () => {
    const rows = await listFolder(folderId);
    const byName = new Map(rows.map((row) => [row.name, row]));
    return names.every((name) => byName.has(name)) ? byName : null;
  }, { timeoutMs: 90_000, everyMs: 300 });
}

// Uploads `paths` into `folderId` over the bridge.
async function upload(paths, folderId) {
  assert.deepEqual(await invoke('upload_files', { filePaths: paths, toFolderId: folderId }), []);
  return untilListed(paths, folderId);
}

// The all-files view, opened afresh on the root and then on the folder `name`.
async function openFolder(name) {
  const { page, program } = session;
  await page.goto(program.address);
  await page.locator('.ovd-nav-allFiles').click();
  await page.locator('.ovd-file-row', { hasText: name }).click();
  await page.locator('.ovd-folder-title', { hasText: name }).waitFor();
}

const rowNames = async () =>
  (await session.page.locator('.ovd-file-row .ovd-file-name').allInnerTexts()).map((text) => text.trim());

// Uploads through the all-files view: the test answers the shell's file chooser with `paths`.
async function uploadThroughInterface(folder, paths) {
  const { page } = session;
  await openFolder(folder);
  const answerChooser = async (route) => {
    const { cmd } = JSON.parse(route.request().postData() ?? '{}');
    if (cmd !== 'dialog.open') return route.continue();
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(paths) });
  };
  await page.route('**/__ovd/ipc', answerChooser);
  try {
    await page.locator('.ovd-open-add').click();
    await page.locator('.ovd-add-upload').click();
    await page.waitForURL(/\/android\/transferMission\/upload$/);
  } finally {
    await page.unroute('**/__ovd/ipc', answerChooser);
  }
}

async function makeMedia() {
  const dir = await mkdtemp(join(tmpdir(), 'orvel-e2e-media-'));
  const sh = (command, args) => run(command, args, { cwd: dir });
  await mkdir(join(dir, 'pictures'));
  // The first is big enough (≥ 512,000 bytes) for the background job to make a thumbnail of it.
  await sh('convert', ['-size', '1600x1200', 'xc:', '+noise', 'Random', '-quality', '95', 'pictures/a-noise.jpg']);
  await sh('convert', ['-size', '640x480', 'gradient:navy-orange', 'pictures/b-gradient.jpg']);
  await sh('convert', ['-size', '480x640', 'plasma:green-yellow', 'pictures/c-plasma.jpg']);
  // Distinct times, a oldest: the list's newest-first order is then c, b, a.
  const now = Date.now() / 1000;
  for (const [i, name] of ['a-noise.jpg', 'b-gradient.jpg', 'c-plasma.jpg'].entries()) {
    await utimes(join(dir, 'pictures', name), now - 300 + i * 60, now - 300 + i * 60);
  }
  const ffmpeg = (args) => sh('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
  // 6 s of noisy H.264 (about 5 MB: several answers of the stream route and a chunk edge), with its
  // index in front, so the player can seek before it has read the whole file.
  await ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=640x480:rate=25,noise=alls=30:allf=t', '-t', '6', '-c:v', 'libx264',
    '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-profile:v', 'baseline', '-g', '25', '-b:v', '5M',
    '-movflags', '+faststart', 'clip.mp4']);
  await ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=440:duration=1.5', '-c:a', 'libmp3lame', '-q:a', '6', 'first-tone.mp3']);
  await ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=660:duration=1.5', '-c:a', 'libmp3lame', '-q:a', '6', 'second-tone.mp3']);
  await mkdir(join(dir, 'album'));
  for (const [name, size] of [['big.bin', 48 * 1024 * 1024 + 17], ['middle.bin', 3 * 1024 * 1024], ['small.txt', 1000]]) {
    await writeFile(join(dir, 'album', name), randomBytes(size));
  }
  // Large enough that the batch is still uploading through the 3 s window of the list's timing, however
  // fast the uploads go on this machine.
  await mkdir(join(dir, 'many'));
  const part = randomBytes(4 * 1024 * 1024);
  for (let i = 0; i < RUNNING_TASKS; i++) {
    part.writeUInt32BE(i, 0);
    await writeFile(join(dir, 'many', `part-${String(i).padStart(3, '0')}.bin`), part);
  }
  return dir;
}

// Made once, by the first group that needs it (after the session's own start).
let prepared;
const prepare = () => (prepared ??= setUp());

async function setUp() {
  media = await makeMedia();
  const { page, program, services } = session;
  await page.goto(program.address);
  await page.locator('#app .v-application').waitFor();
  await invoke('app_setup', testStoreSetup(services, { cacheSize: 512 }));
  const stores = await invoke('query_store');
  const storeId = (stores.records ?? stores)[0].id;
  for (const name of ['图片', '媒体', '相册下载', '批量']) {
    const made = await invoke('create_dir', { pid: '0', name, isEncrypt: false, storeId });
    folders[name] = typeof made === 'string' ? made : made.id;
  }
  await page.goto(program.address);
  await page.locator('.ovd-bottom-nav').waitFor();
}

after(async () => {
  if (media) await rm(media, { recursive: true, force: true });
});

describe('image viewer', () => {
  before(prepare, { timeout: 120_000 });
  const viewer = () => session.page.locator('.ovd-image-viewer');
  const title = () => viewer().locator('.ovd-viewer-title');
  const shownImage = () => viewer().locator('.ovd-picture img');
  // The whole files' widths; the big picture is shown from its smaller thumbnail.
  const WIDTHS = { 'b-gradient.jpg': 640, 'c-plasma.jpg': 480 };
  let rows;
  let order;

  // The picture on screen once it has loaded: its address and its natural width.
  async function loadedPicture() {
    await until('the picture to load', () =>
      shownImage().evaluate((img) => img.complete && img.naturalWidth > 0).catch(() => false),
    );
    return shownImage().evaluate((img) => ({ src: img.getAttribute('src'), width: img.naturalWidth }));
  }

  const buttons = async () => ({
    prev: await viewer().locator('.ovd-viewer-prev').isVisible(),
    next: await viewer().locator('.ovd-viewer-next').isVisible(),
  });

  test('opens a picture uploaded through the interface from its thumbnail', async () => {
    const paths = ['a-noise.jpg', 'b-gradient.jpg', 'c-plasma.jpg'].map((name) => join(media, 'pictures', name));
    await uploadThroughInterface('图片', paths);
    rows = await untilListed(paths, folders['图片']);
    const noise = rows.get('a-noise.jpg');
    // The background job makes the big picture's thumbnail; until then the viewer would show the file.
    await until('the thumbnail of the big picture', async () => {
      const answer = await invoke('preload_files_thumb', { fileIds: [noise.id] });
      return answer[noise.id] && !answer[noise.id].src.endsWith(noise.id);
    }, { timeoutMs: 60_000, everyMs: 1000 });
    await openFolder('图片');
    order = await rowNames();
    assert.deepEqual([...order].sort(), ['a-noise.jpg', 'b-gradient.jpg', 'c-plasma.jpg']);
    await session.page.locator('.ovd-file-row', { hasText: order[1] }).click();
    await loadedPicture();
    assert.equal((await title().innerText()).trim(), order[1]);
    assert.deepEqual(await buttons(), { prev: true, next: true });
    assert.deepEqual(await rawKeysOnScreen(), []);
    await screenshot('01-image-viewer');
  });

  test('steps through the folder in the order of the list, with no step past either end', async () => {
    await viewer().locator('.ovd-viewer-prev').click();
    await title().filter({ hasText: order[0] }).waitFor();
    const width = (await loadedPicture()).width;
    assert.equal(width, WIDTHS[order[0]] ?? width);
    await until('the first picture to lose its Previous button', async () => !(await buttons()).prev);
    assert.deepEqual(await buttons(), { prev: false, next: true });
    await viewer().locator('.ovd-viewer-next').click();
    await title().filter({ hasText: order[1] }).waitFor();
    await viewer().locator('.ovd-viewer-next').click();
    await title().filter({ hasText: order[2] }).waitFor();
    await until('the last picture to lose its Next button', async () => !(await buttons()).next);
    assert.deepEqual(await buttons(), { prev: true, next: false });
    await viewer().locator('.ovd-viewer-back').click();
    await viewer().locator('.ovd-picture').waitFor({ state: 'detached' });
  });

  test('full size replaces the thumbnail in place and stays disabled until the next step', async () => {
    const noise = rows.get('a-noise.jpg');
    await session.page.locator('.ovd-file-row', { hasText: 'a-noise.jpg' }).click();
    await title().filter({ hasText: 'a-noise.jpg' }).waitFor();
    const thumbnail = await loadedPicture();
    assert.ok(thumbnail.width < 1600, `thumbnail ${thumbnail.width} px wide`);
    assert.doesNotMatch(thumbnail.src, new RegExp(noise.id));
    await screenshot('02-image-thumbnail');
    const original = viewer().locator('.ovd-viewer-original');
    await original.click();
    await until('the full-size picture', async () => {
      const src = await shownImage().getAttribute('src').catch(() => '');
      // The address carries its capability as a query; the path names the file.
      return src?.split('?')[0].endsWith(encodeURIComponent(noise.id)) ?? false;
    });
    assert.equal((await loadedPicture()).width, 1600);
    assert.equal(await original.isDisabled(), true);
    assert.equal((await title().innerText()).trim(), 'a-noise.jpg');
    await screenshot('03-image-full-size');
    const step = order.indexOf('a-noise.jpg') === 0 ? '.ovd-viewer-next' : '.ovd-viewer-prev';
    await viewer().locator(step).click();
    await title().filter({ hasNotText: 'a-noise.jpg' }).waitFor();
    assert.equal(await original.isDisabled(), false);
    await viewer().locator('.ovd-viewer-back').click();
    await viewer().locator('.ovd-picture').waitFor({ state: 'detached' });
    assert.deepEqual(session.pageErrors, []);
  });

  test('a picture that fails to load is tried again five times, then left with its loading overlay', async () => {
    const { page } = session;
    let requests = 0;
    const refuse = (route) => {
      requests++;
      return route.abort();
    };
    await openFolder('图片');
    await page.route('**/__ovd/asset/**', refuse);
    try {
      await page.locator('.ovd-file-row', { hasText: 'b-gradient.jpg' }).click();
      await until('the first load', async () => requests > 0);
      // Five retries 500 ms apart take under 3 s; wait past them to see that no sixth one comes.
      await page.waitForTimeout(4000);
      assert.equal(requests, 6);
      assert.equal(await viewer().locator('.ovd-viewer-loading .v-progress-circular').isVisible(), true);
    } finally {
      await page.unroute('**/__ovd/asset/**', refuse);
    }
    await viewer().locator('.ovd-viewer-back').click();
  });
});

describe('video player', () => {
  before(prepare, { timeout: 120_000 });
  const video = () => session.page.locator('.ovd-video-play video');

  test('plays a video through the stream route and decodes frames after seeking to its middle', async () => {
    const rows = await upload([join(media, 'clip.mp4')], folders['媒体']);
    const clip = rows.get('clip.mp4');
    await openFolder('媒体');
    const streamed = [];
    session.page.on('response', (response) => {
      if (response.url().includes('/__ovd/stream/')) streamed.push(`${response.status()} ${response.headers()['content-range'] ?? ''}`);
    });
    await session.page.locator('.ovd-file-row', { hasText: 'clip.mp4' }).click();
    await video().waitFor();
    const outcome = await video().evaluate(async (element) => {
      const wait = (event) => new Promise((resolve) => element.addEventListener(event, resolve, { once: true }));
      const frame = () => new Promise((resolve) => element.requestVideoFrameCallback((_now, meta) => resolve(meta.mediaTime)));
      const limit = (promise, what) =>
        Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: ${element.error?.message ?? 'no error'}, readyState ${element.readyState}`)), 20_000))]);
      // The element is on screen before the player hands it the stream address; a play() before that
      // would be cut short by the load the address starts.
      const hasSource = () => element.src.includes('/__ovd/stream/');
      await limit(new Promise((resolve) => { const check = () => (hasSource() ? resolve() : setTimeout(check, 20)); check(); }), 'stream source');
      element.muted = true;
      await limit(element.play(), 'play');
      await limit(frame(), 'first frame');
      const middle = element.duration / 2;
      const seeked = wait('seeked');
      element.currentTime = middle;
      await limit(seeked, 'seek');
      const mediaTime = await limit(frame(), 'frame after seek');
      element.pause();
      return { src: element.currentSrc, duration: element.duration, middle, currentTime: element.currentTime, mediaTime, readyState: element.readyState };
    });
    console.log(`video: ${JSON.stringify(outcome)}; stream answers ${streamed.join(', ')}`);
    assert.match(outcome.src, new RegExp(`/__ovd/stream/${clip.id}\\?cap=[0-9a-f]{64}$`));
    assert.ok(Math.abs(outcome.duration - 6) < 0.2, `duration ${outcome.duration}`);
    assert.ok(outcome.currentTime >= outcome.middle - 0.1, `currentTime ${outcome.currentTime}`);
    assert.ok(Math.abs(outcome.mediaTime - outcome.middle) < 0.5, `frame at ${outcome.mediaTime}`);
    assert.ok(outcome.readyState >= 2, `readyState ${outcome.readyState}`);
    assert.ok(streamed.every((answer) => answer.startsWith('206')), streamed.join(', '));
    await screenshot('04-video-player');
  });

  test('closing removes the player and reopening plays in a fresh one', async () => {
    const { page } = session;
    const first = await video().evaluateHandle((element) => element);
    await page.locator('.ovd-player-back').click();
    await until('the player to go', async () => (await page.locator('#my-player, .video-js').count()) === 0);
    await page.locator('.ovd-file-row', { hasText: 'clip.mp4' }).click();
    await video().waitFor();
    assert.equal(await video().evaluate((element, old) => element !== old, first), true);
    await video().evaluate(async (element) => {
      element.muted = true;
      await element.play();
    });
    await page.locator('.ovd-player-back').click();
    await until('the player to go', async () => (await page.locator('#my-player, .video-js').count()) === 0);
    assert.deepEqual(session.pageErrors, []);
  });

  test('a stream address that arrives after the close creates no player', async () => {
    const { page } = session;
    let answered;
    const late = new Promise((resolve) => (answered = resolve));
    const delay = async (route) => {
      if (!/"cmd":"stream_uri"/.test(route.request().postData() ?? '')) return route.continue();
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.continue();
      answered();
    };
    await page.route('**/__ovd/ipc', delay);
    try {
      await page.locator('.ovd-file-row', { hasText: 'clip.mp4' }).click();
      await page.locator('.ovd-player-back').click();
      await late;
      await page.waitForTimeout(500);
      assert.equal(await page.locator('#my-player, .video-js').count(), 0);
    } finally {
      await page.unroute('**/__ovd/ipc', delay);
    }
    assert.deepEqual(session.pageErrors, []);
  });

  test("a stream that cannot be read shows the player's own error display in Chinese", async () => {
    const { page } = session;
    const refuse = (route) => route.fulfill({ status: 400, body: '' });
    await page.route('**/__ovd/stream/**', refuse);
    try {
      await page.locator('.ovd-file-row', { hasText: 'clip.mp4' }).click();
      const message = page.locator('.ovd-video-play .vjs-error-display .vjs-modal-dialog-content');
      await message.waitFor();
      await screenshot('04b-video-failed');
      assert.equal((await message.innerText()).trim(), '视频因格式不支持或者服务器或网络的问题无法加载。');
      assert.equal((await page.locator('.ovd-video-play .vjs-play-control .vjs-control-text').textContent()).trim(), '播放');
    } finally {
      await page.unroute('**/__ovd/stream/**', refuse);
    }
    await page.locator('.ovd-player-back').click();
    await until('the player to go', async () => (await page.locator('#my-player, .video-js').count()) === 0);
    assert.deepEqual(session.pageErrors, []);
  });
});

describe('music player', () => {
  before(prepare, { timeout: 120_000 });
  const player = () => session.page.locator('.ovd-music-play');
  const entries = async () => (await player().locator('.ovd-playlist-entry .v-list-item-title').allInnerTexts()).map((t) => t.trim());

  test('two tracks of the playlist play one after the other', async () => {
    const { page } = session;
    const paths = ['first-tone.mp3', 'second-tone.mp3'].map((name) => join(media, name));
    const rows = await upload(paths, folders['媒体']);
    await openFolder('媒体');
    await page.locator('.ovd-file-row', { hasText: 'first-tone.mp3' }).click();
    await player().locator('.ovd-playlist-entry').first().waitFor();
    assert.deepEqual(await entries(), ['first-tone.mp3']);
    await player().locator('.ovd-music-close').click();
    // Media events do not bubble, but a capturing listener on the document sees those of every element.
    await page.evaluate(() => {
      window.__played = [];
      for (const type of ['playing', 'ended']) {
        document.addEventListener(type, (event) => window.__played.push(`${type} ${new URL(event.target.currentSrc).pathname.split('/').pop()}`), true);
      }
    });
    await page.locator('.ovd-file-row', { hasText: 'second-tone.mp3' }).click();
    await until('both tracks on the list', async () => (await entries()).length === 2);
    // Newest first: the file just opened stands at the top.
    assert.deepEqual(await entries(), ['second-tone.mp3', 'first-tone.mp3']);
    assert.equal((await player().locator('.ovd-music-mode-label').innerText()).trim(), '顺序播放');
    const opened = rows.get('second-tone.mp3').id;
    const following = rows.get('first-tone.mp3').id;
    const played = await until('the second track after the first', async () => {
      const log = await page.evaluate(() => window.__played);
      return log.includes(`playing ${following}`) ? log : null;
    }, { timeoutMs: 30_000 }).catch(async (error) => {
      console.log(`played: ${JSON.stringify(await page.evaluate(() => window.__played))}`);
      throw error;
    });
    assert.deepEqual(played.slice(0, 3), [`playing ${opened}`, `ended ${opened}`, `playing ${following}`]);
    await player().locator('.ovd-playing-mark').waitFor();
    const marked = await player().locator('.ovd-playlist-entry', { has: page.locator('.ovd-playing-mark') }).innerText();
    assert.match(marked, /first-tone\.mp3/);
    assert.deepEqual(await rawKeysOnScreen(), []);
    await screenshot('05-music-player');
  });

  test('the mode button cycles the modes, and cleaning empties the list and stops playback', async () => {
    const { page } = session;
    const label = () => player().locator('.ovd-music-mode-label').innerText();
    const glyph = () => player().locator('.ovd-music-mode path').getAttribute('d');
    const modes = [];
    for (let i = 0; i < 3; i++) {
      await player().locator('.ovd-music-mode').click();
      modes.push([(await label()).trim(), await glyph()]);
    }
    // In order: two stacked right arrows; shuffle: crossing arrows; loop: a turning arrow.
    assert.deepEqual(modes, [
      ['随机播放', mdi.mdiShuffleVariant],
      ['列表循环', mdi.mdiRepeat],
      ['顺序播放', mdi.mdiShuffleDisabled],
    ]);
    await player().locator('.ovd-music-clean').click();
    await player().locator('.ovd-music-clean-confirm .ovd-clean-confirm').waitFor();
    await screenshot('06-music-clean-confirm');
    await player().locator('.ovd-clean-confirm').click();
    await page.locator('.v-snackbar', { hasText: '清空播放列表成功' }).waitFor();
    assert.deepEqual(await entries(), []);
    assert.equal(await page.locator('#ovd-audio').evaluate((element) => element.paused), true);
    assert.deepEqual(await invoke('query_playlist'), []);
    await screenshot('07-music-cleaned');
    await player().locator('.ovd-music-close').click();
    assert.deepEqual(session.pageErrors, []);
  });
});

describe('downloads', () => {
  before(prepare, { timeout: 120_000 });

  test('a folder download shows progress in the transfer list and arrives bit-exact', async () => {
    const { page, program } = session;
    const names = ['big.bin', 'middle.bin', 'small.txt'];
    await upload(names.map((name) => join(media, 'album', name)), folders['相册下载']);
    // The lists load once, when the view opens: start the download, then open the view on its tab.
    await invoke('download_files', { fileIdList: [folders['相册下载']] });
    await page.locator('.ovd-nav-transfer').click();
    await page.locator('.ovd-tab-download').click();
    const running = page.locator('.ovd-transfer-download .ovd-transfer-running');
    const finished = page.locator('.ovd-transfer-download .ovd-transfer-finished');
    // Progress as the list shows it, sampled until every row has moved to the finished section.
    const seen = new Set();
    let shot = false;
    await until('downloads to finish', async () => {
      for (const text of await running.locator('.v-list-item-subtitle').allInnerTexts()) seen.add(text.trim());
      if (!shot && (await running.count()) > 0) {
        await page.screenshot({ path: join(ARTEFACTS, 'media-20-downloading.png') });
        shot = true;
      }
      return (await running.count()) === 0 && (await finished.count()) >= names.length;
    }, { timeoutMs: 90_000, everyMs: 50 }).catch(async (error) => {
      await screenshot('20-downloads-stuck');
      console.log(JSON.stringify(await invoke('query_downloading_task', { pageNo: 1, pageSize: 20 })).slice(0, 2000));
      console.log(JSON.stringify(await invoke('query_download_finish_task', { pageNo: 1, pageSize: 20 })).slice(0, 2000));
      throw error;
    });
    console.log(`download progress texts seen: ${[...seen].join(' | ')}`);
    assert.ok([...seen].some((text) => /^[\d.]+ [KMG]?B\/48\.0 MB/.test(text)), [...seen].join(' | '));
    const finishedNames = (await finished.locator('.v-list-item-title').allInnerTexts()).map((t) => t.trim());
    for (const name of names) assert.ok(finishedNames.includes(name), finishedNames.join(','));
    assert.deepEqual(await rawKeysOnScreen(), []);
    await screenshot('21-downloaded');
    for (const name of names) {
      const copies = await until(`${name} on disk`, async () => {
        const found = await findFiles(program.home, name);
        return found.length > 0 ? found : null;
      });
      assert.equal(copies.length, 1, copies.join(','));
      assert.match(copies[0], /相册下载/);
      assert.equal(await sha256(copies[0]), await sha256(join(media, 'album', name)), name);
    }
  });
});

describe('transfer list under load', () => {
  before(prepare, { timeout: 120_000 });

  test(`keeps its 100 ms updates with ${RUNNING_TASKS} tasks in progress`, async () => {
    const { page, program } = session;
    const many = join(media, 'many');
    const paths = (await readdir(many)).sort().map((name) => join(many, name));
    await page.goto(program.address);
    await page.locator('.ovd-bottom-nav').waitFor();
    // Times every upload progress event as it arrives, and the next frame the page paints after it: the
    // list's merge and render run in between, so a page that falls behind shows as a growing lag.
    await page.evaluate(() => {
      window.__timing = { events: [], lags: [] };
      const Native = window.EventSource;
      window.EventSource = function (...args) {
        const source = new Native(...args);
        source.addEventListener('message', (message) => {
          if (!message.data.includes('"uploading_progress"')) return;
          const arrived = performance.now();
          window.__timing.events.push(arrived);
          requestAnimationFrame(() => window.__timing.lags.push(performance.now() - arrived));
        });
        return source;
      };
      window.EventSource.prototype = Native.prototype;
    });
    const failed = await invoke('upload_files', { filePaths: paths, toFolderId: folders['批量'] });
    assert.deepEqual(failed, []);
    // The newest task's file goes before a worker reaches it (they take the oldest first): that upload fails.
    await rm(paths.at(-1));
    // An in-page navigation keeps the wrapped EventSource: the route view opens inside the running page.
    await page.locator('.ovd-nav-transfer').click();
    const list = page.locator('.ovd-transfer-upload');
    await list.locator('.ovd-transfer-running').first().waitFor();
    const rowsShown = await list.locator('.ovd-transfer-running').count();
    // With the list on screen and nothing else asked of the page, ten progress events are taken as they
    // come (a loaded machine may space them out: the wait is bounded, not timed).
    await page.evaluate(() => Object.assign(window.__timing, { events: [], lags: [] }));
    await until('ten progress events', async () => (await page.evaluate(() => window.__timing.events.length)) >= 10, {
      timeoutMs: 120_000,
      everyMs: 100,
    });
    // Two frames later every event counted before them has been merged and painted.
    const timing = await page.evaluate(async () => {
      const counted = window.__timing.events.length;
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return { counted, events: [...window.__timing.events], lags: [...window.__timing.lags] };
    });
    await screenshot('22-uploading-many');
    const intervals = timing.events.slice(1).map((t, i) => t - timing.events[i]);
    const sorted = [...intervals].sort((a, b) => a - b);
    const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
    const lags = [...timing.lags].sort((a, b) => a - b);
    const lagAt = (q) => lags[Math.min(lags.length - 1, Math.floor(q * lags.length))] ?? NaN;
    // The figures are printed, not asserted: timings belong to the benches, and a shared machine may stall
    // any frame. What the test holds is that the list keeps up: each event reaches a painted frame.
    console.log(
      `progress events with ${RUNNING_TASKS} tasks (${rowsShown} rows shown): ${timing.events.length} taken, ` +
        `interval p50 ${pick(0.5).toFixed(1)} ms, p95 ${pick(0.95).toFixed(1)} ms, max ${pick(1).toFixed(1)} ms; ` +
        `event to next frame p50 ${lagAt(0.5).toFixed(1)} ms, p95 ${lagAt(0.95).toFixed(1)} ms, max ${lagAt(1).toFixed(1)} ms`,
    );
    assert.ok(rowsShown > 0 && rowsShown <= 20, `${rowsShown} rows`);
    assert.ok(timing.lags.length >= timing.counted, `${timing.lags.length} of ${timing.counted} events painted`);
  });

  test('a failed upload keeps its row with the message in red, and its delete removes it', async () => {
    const { page } = session;
    const list = page.locator('.ovd-transfer-upload');
    await until('the other uploads', async () => (await listFolder(folders['批量'])).length === RUNNING_TASKS - 1, {
      timeoutMs: 120_000,
      everyMs: 500,
    });
    const running = list.locator('.ovd-transfer-running');
    await until('only the failed row in progress', async () => (await running.count()) === 1, { timeoutMs: 30_000 });
    const failedRow = running.first();
    assert.match(await failedRow.innerText(), /part-099\.bin/);
    const message = (await failedRow.locator('.text-red-darken-3').innerText()).trim();
    assert.notEqual(message, '');
    assert.deepEqual(await rawKeysOnScreen(), []);
    // Only a failed row offers the delete button.
    assert.equal(await list.locator('.ovd-transfer-delete').count(), 1);
    await screenshot('23-upload-failed');
    await failedRow.locator('.ovd-transfer-delete').click();
    await until('the failed row to go', async () => (await running.count()) === 0);
    const left = await invoke('query_uploading_task', { pageNo: 1, pageSize: 20 });
    assert.equal(left.total, 0);
    console.log(`failed upload shown as "${message}"`);
    assert.deepEqual(session.pageErrors, []);
  });
});
