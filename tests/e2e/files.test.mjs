// The file views in Chromium against the real program and s3rver over TLS, in the window's size: the
// all-files view with its folder picker and search, the recent files, the favourites and the trash, all
// fed with data the test makes through the interface (three uploads answered through the file chooser).
// Every screen the flow passes is saved as a screenshot under ORVEL_E2E_ARTEFACTS.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { expectOpaqueWhiteScrim } from './support/scrim.mjs';
import { useSession } from './support/session.mjs';
import { saveScreenshot } from './support/artefacts.mjs';

const WINDOW = { width: 600, height: 800 };
const PASSWORD = 'Good.pass_42!';
const mdi = createRequire(import.meta.url)('../../ui/web/node_modules/@mdi/js/commonjs/mdi.js');

const session = useSession({ services: true, viewport: WINDOW, limitMs: 270_000 });

// The three uploads: name, size, the size as listed, and the glyph of its kind.
const UPLOADS = [
  { name: 'notes.txt', size: 3_000, shown: '2.9 KB', glyph: mdi.mdiFile },
  { name: 'photo.png', size: 20_000, shown: '19.5 KB', glyph: mdi.mdiFilePngBox },
  { name: 'song.mp3', size: 1_572_864, shown: '1.5 MB', glyph: mdi.mdiFileMusicOutline },
];
const FOLDER = '资料';
let sourceDir;

before(async () => {
  sourceDir = await mkdtemp(join(tmpdir(), 'orvel-e2e-uploads-'));
  for (const { name, size } of UPLOADS) {
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 31 + name.length) & 0xff;
    await writeFile(join(sourceDir, name), bytes);
  }
});
after(() => rm(sourceDir, { recursive: true, force: true }));

const screenshot = (name) => saveScreenshot(session.page, `files-${name}`);

/** A command sent straight to the bridge with the run's token, as the page would send it. */
async function ipc(cmd, args = {}) {
  const { program } = session;
  const token = new URL(program.address).searchParams.get('token');
  const response = await fetch(`${program.origin}/__ovd/ipc`, {
    method: 'POST',
    headers: { 'X-Orvel-Token': token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd, args }),
  });
  assert.equal(response.status, 200, `${cmd}: ${await response.clone().text()}`);
  return response.json();
}

async function waitFor(what, check, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// Every text on screen that looks like a message key: dotted lowercase words, as the catalogue has them.
async function rawKeysOnScreen() {
  const text = await session.page.locator('body').innerText();
  return text.match(/\b[a-z][a-zA-Z]+(\.[a-zA-Z_0-9]+){2,}\b/g) ?? [];
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const view = () => session.page.locator('.ovd-all-files-view');
/** The row of `scope` whose name is exactly `name`. */
const row = (scope, name) =>
  scope.locator('.ovd-file-row').filter({ has: session.page.locator('.ovd-file-name', { hasText: new RegExp(`^${escape(name)}$`) }) });
// Text content, not inner text: rows off screen skip rendering, and their inner text reads as empty.
const names = async (scope) => (await scope.locator('.ovd-file-row .ovd-file-name').allTextContents()).map((t) => t.trim());
const tick = (scope, name) => row(scope, name).locator('.ovd-tick input').click();
const action = (name) => session.page.locator(`.ovd-action-bar .ovd-op-${name}:visible`);

async function expectMessage(text) {
  const message = session.page.locator('.v-snackbar .v-snackbar__content:visible', { hasText: text });
  await message.waitFor();
  return message;
}

async function closeMessages() {
  const crosses = session.page.locator('.v-snackbar .ovd-message-close:visible');
  for (const button of await crosses.all()) await button.click().catch(() => {});
  await session.page.locator('.v-snackbar .v-snackbar__content:visible').waitFor({ state: 'hidden' });
}

async function openAllFiles() {
  await session.page.locator('.ovd-nav-allFiles').click();
  await view().waitFor();
}

async function createFolder(name) {
  const { page } = session;
  await page.locator('.ovd-open-add').click();
  await page.locator('.ovd-add-folder').click();
  await page.locator('.ovd-field-folder-name input').fill(name);
  await page.locator('.ovd-create-submit').click();
}

/**
 * Presses the add sheet's upload button, answers the file chooser with `paths`, and waits until the
 * native side lists them among the finished uploads; the arguments the chooser was opened with.
 */
async function uploadThroughChooser(paths) {
  const { page } = session;
  const finished = async () => (await ipc('query_upload_finish_task', { pageNo: 1, pageSize: 50 })).data.total;
  const finishedTotal = (await finished()) + paths.length;
  const opened = [];
  const answerChooser = async (route) => {
    const { cmd, args } = JSON.parse(route.request().postData());
    if (cmd !== 'dialog.open') return route.continue();
    opened.push(args);
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(paths) });
  };
  await page.route('**/__ovd/ipc', answerChooser);
  try {
    await page.locator('.ovd-add-upload').click();
    await page.waitForURL(/\/android\/transferMission\/upload$/);
  } finally {
    await page.unroute('**/__ovd/ipc', answerChooser);
  }
  assert.equal(opened.length, 1);
  await waitFor(`${finishedTotal} finished uploads`, async () => (await finished()) === finishedTotal);
  return opened[0];
}

describe('all files', () => {
  test('the root of a new installation is empty, titled 文件, without a back button', async () => {
    const { page, program, services } = session;
    await page.goto(program.address);
    await page.locator('#ovd-setup').waitFor();
    const setup = await ipc('app_setup', {
      name: 'e2e',
      password: PASSWORD,
      lang: 'zh-CN',
      cacheSize: 20,
      accessKey: 'S3RVER',
      secretKey: 'e2e-secret-key-0123456789',
      storeType: 9,
      bucketName: services.s3_buckets[0],
      region: 'us-east-1',
      endpoint: `127.0.0.1:${services.s3_port}`,
      storeName: 'main',
      syncUrl: '',
      syncAccessKey: '',
      syncSecretKey: '',
    });
    assert.equal(setup.code, 'SUCCESS', setup.msg);
    await page.goto(program.address);
    await page.locator('.ovd-recent-files').waitFor();
    await openAllFiles();
    assert.equal((await page.locator('.ovd-folder-title').innerText()).trim(), '文件');
    assert.equal(await page.locator('.ovd-folder-back').count(), 0);
    assert.deepEqual(await names(view()), []);
  });

  test('a new folder is listed at once with the message', async () => {
    const { page } = session;
    await createFolder(FOLDER);
    await expectMessage('创建文件夹成功');
    await row(view(), FOLDER).waitFor();
    await closeMessages();
    // A name the native side refuses: the sheet stays open with the catalogue's text, its bar a real bar.
    await createFolder('a/b');
    const error = page.locator('.ovd-create-error');
    await error.waitFor();
    assert.equal((await error.innerText()).trim(), '名称不能包含字符 \\/*?:<>|"');
    await screenshot('01-create-folder-refused');
    await page.locator('.ovd-create-cancel').click();
  });

  test("in a tab without the program's window, the upload button says that choosing files needs the window", async () => {
    const { page } = session;
    await page.locator('.ovd-open-add').click();
    try {
      await page.locator('.ovd-add-upload').click();
      // In the colour of a failure; one locator, so text and colour are seen together.
      const needsWindow = '选择要上传的文件需要欧维空间的窗口';
      await page.locator('.v-snackbar__wrapper.bg-red-lighten-2:visible', { hasText: needsWindow }).waitFor();
      await page.locator('.ovd-add-upload').waitFor({ state: 'hidden' });
      await screenshot('02a-upload-needs-window');
      await closeMessages();
    } finally {
      // Whatever happened, the next steps start without the sheet.
      if (await page.locator('.ovd-add-upload').isVisible()) await page.keyboard.press('Escape');
    }
  });

  test('three files chosen in the file chooser are uploaded and listed with sizes and kinds', async () => {
    const { page } = session;
    await page.locator('.ovd-open-add').click();
    await screenshot('02-add-sheet');
    const chooser = await uploadThroughChooser(UPLOADS.map((u) => join(sourceDir, u.name)));
    assert.equal(chooser.directory, false);
    assert.equal(chooser.multiple, true);
    assert.ok(chooser.defaultPath, 'the chooser opens in the home folder');

    await openAllFiles();
    for (const upload of UPLOADS) await row(view(), upload.name).waitFor();
    for (const upload of UPLOADS) {
      const found = row(view(), upload.name);
      assert.equal((await found.locator('.ovd-file-size').innerText()).trim(), upload.shown, upload.name);
      assert.equal(await found.locator('.ovd-test-cl path').getAttribute('d'), upload.glyph, upload.name);
    }
    const folderRow = row(view(), FOLDER);
    assert.equal(await folderRow.locator('.ovd-file-size').count(), 0, 'a folder shows no size');
    assert.equal(await folderRow.locator('.ovd-test-cl path').getAttribute('d'), mdi.mdiFolder);
    assert.deepEqual(await rawKeysOnScreen(), []);
    await screenshot('03-root-listed');
  });

  test('rename: the sheet shows the ticked name, a taken name is refused in red, a free one is listed', async () => {
    const { page } = session;
    await tick(view(), 'song.mp3');
    await tick(view(), 'notes.txt');
    await tick(view(), 'song.mp3');
    // One row ticked: the bar offers details and rename, and they act on that row.
    await action('rename').waitFor();
    await screenshot('04-action-bar');
    await action('rename').click();
    const field = page.locator('.ovd-field-rename input');
    assert.equal(await field.inputValue(), 'notes.txt');
    await field.fill('photo.png');
    await page.locator('.ovd-rename-submit').click();
    const refused = await expectMessage('文件名已存在');
    assert.match(await refused.locator('xpath=..').getAttribute('class'), /red-lighten-2/);
    assert.equal(await page.locator('.ovd-rename-submit').isVisible(), true, 'the sheet stays open');
    await screenshot('05-rename-refused');
    await closeMessages();
    await field.fill('notes-renamed.txt');
    await page.locator('.ovd-rename-submit').click();
    await expectMessage('重命名成功');
    await row(view(), 'notes-renamed.txt').waitFor();
    assert.equal(await action('favo').count(), 0, 'the selection is cleared');
    await closeMessages();
  });

  test('move into the folder with the picker, then copy back to the root', async () => {
    const { page } = session;
    const picker = page.locator('.ovd-select-directory');
    await tick(view(), 'photo.png');
    await action('move').click();
    await picker.locator('.ovd-picker-entry').first().waitFor();
    assert.equal((await picker.locator('.ovd-picker-title').innerText()).trim(), '选择目标文件夹');
    assert.equal(await picker.locator('.ovd-picker-up').count(), 0);
    // Folders only: the uploaded files are not offered.
    assert.deepEqual((await picker.locator('.ovd-picker-name').allInnerTexts()).map((t) => t.trim()), [FOLDER]);
    assert.equal((await picker.locator('.ovd-picker-confirm').innerText()).trim(), '移动');
    await screenshot('06-picker-root');
    await picker.locator('.ovd-picker-entry', { hasText: FOLDER }).click();
    await picker.locator('.ovd-picker-title', { hasText: FOLDER }).waitFor();
    await picker.locator('.ovd-picker-up').waitFor();
    await picker.locator('.ovd-picker-confirm').click();
    await expectMessage('移动文件成功');
    await picker.waitFor({ state: 'hidden' });
    // The moved row stays until the view reloads; the message's view button opens the target.
    assert.equal(await row(view(), 'photo.png').count(), 1);
    await page.locator('.ovd-view-target:visible').click();
    await page.locator('.ovd-folder-title', { hasText: FOLDER }).waitFor();
    await row(view(), 'photo.png').waitFor();
    await page.locator('.ovd-folder-back').waitFor();
    await screenshot('07-inside-folder');

    await tick(view(), 'photo.png');
    await action('copy').click();
    await picker.locator('.ovd-picker-title', { hasText: '选择目标文件夹' }).waitFor();
    assert.equal(await picker.locator('.ovd-picker-up').count(), 0, 'each opening starts at the root');
    assert.equal((await picker.locator('.ovd-picker-confirm').innerText()).trim(), '复制');
    await picker.locator('.ovd-picker-confirm').click();
    await expectMessage('复制文件成功');
    await closeMessages();
    await page.locator('.ovd-folder-back').click();
    await page.locator('.ovd-folder-title', { hasText: '文件' }).waitFor();
    await row(view(), 'photo.png').waitFor();
    assert.equal(await page.locator('.ovd-folder-back').count(), 0);
    assert.deepEqual((await names(view())).sort(), [FOLDER, 'notes-renamed.txt', 'photo.png', 'song.mp3'].sort());
  });

  test('search finds one file and shows the earlier words; its clear button searches for ""', async () => {
    const { page } = session;
    const dialog = page.locator('.ovd-file-search');
    await page.locator('.ovd-open-search').click();
    await dialog.locator('.ovd-field-search input').fill('song');
    await dialog.locator('.ovd-search-submit').click();
    await row(dialog, 'song.mp3').waitFor();
    assert.deepEqual(await names(dialog), ['song.mp3']);
    await dialog.locator('.ovd-search-cancel').click();
    await dialog.waitFor({ state: 'hidden' });

    await page.locator('.ovd-open-search').click();
    await dialog.locator('.ovd-history-word', { hasText: 'song' }).waitFor();
    await waitFor('the emptied field', async () => (await dialog.locator('.ovd-field-search input').inputValue()) === '', 3000);
    await dialog.locator('.ovd-field-search input').fill('photo');
    await dialog.locator('.ovd-search-submit').click();
    // Two photo.png: the copy at the root and the one moved into the folder.
    await waitFor('two results', async () => (await names(dialog)).length === 2);
    await screenshot('08-search');
    await dialog.locator('.ovd-history-word', { hasText: 'song' }).click();
    await waitFor('the chip search', async () => (await names(dialog)).join() === 'song.mp3');

    // A search of the chip's word may still be on its way; wait for the one the clear button sends.
    const isSearchFor = (request, word) => {
      if (!request.url().endsWith('/__ovd/ipc')) return false;
      const body = JSON.parse(request.postData());
      return body.cmd === 'search' && body.args.keyWord === word;
    };
    const sent = page.waitForRequest((r) => isSearchFor(r, ''), { timeout: 15_000 });
    await dialog.locator('.ovd-field-search .v-field__clearable .v-icon').click();
    await dialog.locator('.ovd-search-submit').click();
    assert.ok(isSearchFor(await sent, ''));
    await waitFor('every file', async () => (await names(dialog)).length >= 5);
    await dialog.locator('.ovd-search-cancel').click();
    await dialog.waitFor({ state: 'hidden' });
  });
});

describe('recent files, favourites and trash', () => {
  test('the recent files list the uploads as cards', async () => {
    const { page } = session;
    await page.locator('.ovd-nav-recentFiles').click();
    const cards = page.locator('.ovd-recent-files .ovd-file-card .ovd-file-name');
    await cards.first().waitFor();
    const shown = (await cards.allInnerTexts()).map((t) => t.trim()).sort();
    assert.deepEqual(shown, ['notes-renamed.txt', 'photo.png', 'photo.png', 'song.mp3']);
    assert.deepEqual(await rawKeysOnScreen(), []);
    await screenshot('09-recent-files');
  });

  test('starred items are listed in the favourites, and a starred folder opens inside the dialog', async () => {
    const { page } = session;
    await openAllFiles();
    await tick(view(), 'song.mp3');
    await tick(view(), FOLDER);
    await action('favo').click();
    await expectMessage('收藏文件成功');
    await closeMessages();
    await page.locator('.ovd-nav-settings').click();
    await page.locator('.ovd-home-favorite').click();
    const dialog = page.locator('.ovd-favorite');
    await row(dialog, FOLDER).waitFor();
    await expectOpaqueWhiteScrim(dialog);
    assert.deepEqual((await names(dialog)).sort(), [FOLDER, 'song.mp3'].sort());
    await screenshot('10-favourites');
    await row(dialog, FOLDER).click();
    await row(dialog, 'photo.png').waitFor();
    assert.match(await dialog.locator('.v-app-bar-title').innerText(), new RegExp(FOLDER));
    await dialog.locator('.ovd-back').click();
    await row(dialog, 'song.mp3').waitFor();
    assert.match(await dialog.locator('.v-app-bar-title').innerText(), /我的收藏/);
    await dialog.locator('.ovd-back').click();
    await dialog.waitFor({ state: 'hidden' });
  });

  test('the message after favouriting leaves the action bar free to use', async () => {
    const { page } = session;
    await openAllFiles();
    await tick(view(), 'notes-renamed.txt');
    await action('favo').click();
    const message = await expectMessage('收藏文件成功');
    // The pointer on the message holds it: its countdown waits while it is hovered.
    await message.hover();
    // Ticked without moving the pointer, so the bar comes back while the message shows.
    await row(view(), 'notes-renamed.txt').locator('.ovd-tick input').evaluate((box) => box.click());
    await action('info').waitFor();
    await message.hover();
    const bar = await page.locator('.ovd-action-bar .v-card').boundingBox();
    const shown = await message.locator('xpath=..').boundingBox();
    assert.ok(shown.y + shown.height <= bar.y || shown.y >= bar.y + bar.height, `message ${JSON.stringify(shown)} over bar ${JSON.stringify(bar)}`);
    await screenshot('10a-message-above-action-bar');
    // The raw pointer, which waits for nothing: the click lands on 详情 while the message is still up.
    const info = await action('info').boundingBox();
    await page.mouse.click(info.x + info.width / 2, info.y + info.height / 2);
    const sheet = page.locator('.ovd-details-sheet .v-card-title', { hasText: 'notes-renamed.txt' });
    await sheet.waitFor();
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'hidden' });
    await tick(view(), 'notes-renamed.txt');
    await action('favo').waitFor({ state: 'hidden' });
    await closeMessages();
  });

  test('a deleted file goes to the trash, is restored, then deleted for good', async () => {
    const { page } = session;
    await openAllFiles();
    await tick(view(), 'notes-renamed.txt');
    await action('delete').click();
    await page.locator('.ovd-delete-confirm .v-card', { hasText: '15天内可在回收站中找回文件' }).waitFor();
    await screenshot('11-delete-confirm');
    await page.locator('.ovd-delete-ok').click();
    await expectMessage('删除文件成功');
    await row(view(), 'notes-renamed.txt').waitFor({ state: 'detached' });
    await closeMessages();

    const trash = page.locator('.ovd-trash');
    const trashRow = trash.locator('.ovd-trash-row', { hasText: 'notes-renamed.txt' });
    await page.locator('.ovd-nav-settings').click();
    await page.locator('.ovd-home-trash').click();
    await trashRow.waitFor();
    await expectOpaqueWhiteScrim(trash);
    assert.match(await trashRow.innerText(), /14天后清除/);
    await trashRow.locator('.ovd-tick input').click();
    await screenshot('12-trash');
    await trash.locator('.ovd-trash-restore').click();
    await expectMessage('还原成功');
    await trashRow.waitFor({ state: 'detached' });
    await trash.locator('.ovd-back').click();
    await openAllFiles();
    await row(view(), 'notes-renamed.txt').waitFor();

    await tick(view(), 'notes-renamed.txt');
    await action('delete').click();
    await page.locator('.ovd-delete-ok').click();
    await row(view(), 'notes-renamed.txt').waitFor({ state: 'detached' });
    await page.locator('.ovd-nav-settings').click();
    await page.locator('.ovd-home-trash').click();
    await trashRow.locator('.ovd-tick input').click();
    await trash.locator('.ovd-trash-delete').click();
    await page.locator('.ovd-trash-confirm .v-card', { hasText: '确认清除所选择文件吗？' }).waitFor();
    await screenshot('13-trash-confirm');
    await page.locator('.ovd-trash-ok').click();
    await trashRow.waitFor({ state: 'detached' });
    const left = await ipc('query_to_delete_files');
    assert.equal(left.data.total, 0);
    const gone = await ipc('search', { keyWord: 'notes', orderType: 0, pageNo: 1, pageSize: 20 });
    assert.deepEqual(gone.data.records, []);
    await trash.locator('.ovd-back').click();
    assert.deepEqual(session.pageErrors, []);
  });
});

describe('bad input', () => {
  // Folder names may not hold < > " (the native side refuses them), so markup comes in as uploaded file
  // names, which the local file system allows; the folder names carry entities, quotes and long text.
  const FILES = ['<img src=x onerror="window.__hostile=1">.txt', `"quoted" & 'single' <b>bold.txt`];
  const FOLDERS = [`&lt;b&gt;entity &amp; 'single'`, '很长的中文名称'.repeat(10)];

  test('names with markup, quotes and long Chinese text show as text', async () => {
    const { page } = session;
    await openAllFiles();
    for (const name of FOLDERS) {
      await createFolder(name);
      await row(view(), name).waitFor();
      await closeMessages();
    }
    for (const name of FILES) await writeFile(join(sourceDir, name), 'hostile');
    await page.locator('.ovd-open-add').click();
    await uploadThroughChooser(FILES.map((name) => join(sourceDir, name)));
    await openAllFiles();
    for (const name of [...FILES, ...FOLDERS]) {
      await row(view(), name).waitFor();
      assert.equal((await row(view(), name).locator('.ovd-file-name').innerText()).trim(), name);
    }
    assert.equal(await view().locator('#ovd-all-files img, #ovd-all-files b').count(), 0);
    assert.equal(await page.evaluate(() => window.__hostile), undefined);
    // The long name wraps inside the window instead of widening the row.
    const box = await row(view(), FOLDERS[1]).boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= WINDOW.width, JSON.stringify(box));
    await screenshot('14-hostile-names');
    await tick(view(), FILES[0]);
    await action('rename').click();
    assert.equal(await page.locator('.ovd-field-rename input').inputValue(), FILES[0]);
    await page.locator('.ovd-rename-cancel').click();
    await tick(view(), FILES[0]);
  });

  test('a failed command shows its message and leaves the view as it was', async () => {
    const { page } = session;
    const refuse = (route) => {
      const { cmd } = JSON.parse(route.request().postData());
      if (cmd !== 'star_files') return route.continue();
      return route.fulfill({ status: 200, contentType: 'application/json', body: '{"code":"FAIL","msg":"error.db\\nerror.gfile.file.not.exists","data":null}' });
    };
    await page.route('**/__ovd/ipc', refuse);
    await tick(view(), 'song.mp3');
    await action('favo').click();
    const message = await expectMessage('数据库错误;文件不存在');
    assert.equal(await message.locator('xpath=..').locator('.ovd-view-target').count(), 0);
    assert.equal(await action('favo').isVisible(), true, 'the selection stays');
    assert.ok((await names(view())).length >= 4);
    await screenshot('15-failed-command');
    await page.unroute('**/__ovd/ipc', refuse);
    await closeMessages();
    await tick(view(), 'song.mp3');
  });
});

describe('a long name in card view', () => {
  const LONG_NAME = '这是一个非常非常长的文件名用来检查界面在六百像素宽的窗口里是否会溢出或者被截断.txt';
  const right = (box) => box.x + box.width;

  // The card of LONG_NAME in `scope`: the card inside the list, the list inside the window, the tick box
  // inside the card and the name left of the tick box. Then the tick box works.
  async function expectCardInside(scope, shot) {
    const { page } = session;
    const card = scope.locator('.ovd-file-card').filter({ has: page.locator('.ovd-file-name', { hasText: LONG_NAME }) });
    await card.waitFor();
    const boxes = {
      list: await scope.locator('#ovd-all-files').boundingBox(),
      card: await card.boundingBox(),
      name: await card.locator('.ovd-file-name').boundingBox(),
      tick: await card.locator('.ovd-tick').boundingBox(),
    };
    await screenshot(shot);
    const where = JSON.stringify(boxes);
    assert.ok(boxes.list.x >= 0 && right(boxes.list) <= WINDOW.width, `list inside the window: ${where}`);
    assert.ok(boxes.card.x >= boxes.list.x && right(boxes.card) <= right(boxes.list), `card inside the list: ${where}`);
    assert.ok(boxes.tick.x >= boxes.card.x && right(boxes.tick) <= right(boxes.card), `tick box inside the card: ${where}`);
    assert.ok(right(boxes.name) <= boxes.tick.x, `name left of the tick box: ${where}`);
    await card.locator('.ovd-tick input').click();
    await action('favo').waitFor();
    await card.locator('.ovd-tick input').click();
    await action('favo').waitFor({ state: 'hidden' });
  }

  test('the card and its tick box stay inside the window, in all files and on the recent files', async () => {
    const { page } = session;
    await writeFile(join(sourceDir, LONG_NAME), 'long');
    await openAllFiles();
    await page.locator('.ovd-open-add').click();
    await uploadThroughChooser([join(sourceDir, LONG_NAME)]);
    const chooseView = async (viewType) => {
      await openAllFiles();
      await page.locator('#moreButton').click();
      await page.locator(`.ovd-view-menu .ovd-view-${viewType}`).click();
    };
    await chooseView(1);
    try {
      await expectCardInside(view(), '17-long-name-card');
      await page.locator('.ovd-nav-recentFiles').click();
      await expectCardInside(page.locator('.ovd-recent-files'), '18-long-name-recent');
    } finally {
      // The next group scrolls rows of the list view.
      await chooseView(0);
      await view().locator('.ovd-file-row').first().waitFor();
    }
  });
});

describe('a folder of 10,000 entries', () => {
  const ENTRIES = 10_000;
  const PAGE_SIZE = 20;
  // The scroll's time budget: the whole file stays inside the session's limit on a loaded machine.
  const BUDGET_MS = 90_000;
  const idOf = (i) => `big-${String(i).padStart(5, '0')}`;

  test('scrolls through its pages in order to the last row, and the frame gaps are reported', async () => {
    const { page } = session;
    await openAllFiles();
    await createFolder('big');
    await row(view(), 'big').waitFor();
    await closeMessages();
    const bigId = await row(view(), 'big').getAttribute('data-id');
    // The rows come from the page's own fetch, answered in the page: making 10,000 catalog rows through
    // the commands takes minutes in the sanitizer build, and what is measured here is the page. The
    // pages asked are noted in the order they were asked.
    await page.evaluate(
      ({ pid, entries }) => {
        const realFetch = window.fetch;
        window.__bigPagesAsked = [];
        window.__restoreFetch = () => (window.fetch = realFetch);
        window.fetch = async (url, init) => {
          const body = typeof init?.body === 'string' ? JSON.parse(init.body) : null;
          if (body?.cmd !== 'list_dir_by_pid' || body.args.pid !== pid) return realFetch(url, init);
          const { pageNo, pageSize } = body.args;
          window.__bigPagesAsked.push(pageNo);
          const records = [];
          for (let i = (pageNo - 1) * pageSize; i < Math.min(pageNo * pageSize, entries); i++) {
            const isFile = i % 4 !== 0;
            const time = 1_700_000_000_000 - i * 1000;
            records.push({
              id: `big-${String(i).padStart(5, '0')}`, pid, name: isFile ? `条目 ${i}.jpg` : `目录 ${i}`,
              is_file: isFile, f_type: isFile ? 106 : 0, flags: 0, mode: 0, atime: time, mtime: time, ctime: time,
              size: isFile ? 1000 + i * 37 : 0, store_id: 's', media_type: null, meta: null, is_local_exists: i % 7 === 0,
            });
          }
          const data = { records, total: entries, page_no: pageNo, page_size: pageSize, do_count: true };
          return new Response(JSON.stringify({ code: 'SUCCESS', msg: null, data }), { status: 200 });
        };
      },
      { pid: bigId, entries: ENTRIES },
    );
    await row(view(), 'big').click();
    await row(view(), '目录 0').waitFor();

    // Scrolls to the bottom every frame until the last entry is on screen. Only the rows near the view
    // are in the DOM, so each frame notes the run of rows it holds: every run must be consecutive
    // entries. A page appended out of order or twice breaks the run that shows where it joins.
    const figures = await page.evaluate(
      async ({ entries, budgetMs }) => {
        const scroller = document.querySelector('.ovd-folder-scroll');
        const lastId = `big-${String(entries - 1).padStart(5, '0')}`;
        const indexOf = (element) => Number(element.dataset.id.slice(4));
        const seen = new Set();
        const faults = [];
        const note = () => {
          const shown = [...scroller.querySelectorAll('.ovd-file-row')].map(indexOf);
          shown.forEach((index, i) => {
            seen.add(index);
            if (i > 0 && index !== shown[i - 1] + 1) faults.push(`row ${index} after ${shown[i - 1]}`);
          });
        };
        const lastOnScreen = () => {
          const last = scroller.querySelector(`.ovd-file-row[data-id="${lastId}"]`);
          if (!last) return false;
          const box = last.getBoundingClientRect();
          const view = scroller.getBoundingClientRect();
          return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
        };
        const gaps = [];
        let previous = performance.now();
        let running = true;
        const frame = (now) => {
          gaps.push(now - previous);
          previous = now;
          if (running) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        const started = performance.now();
        note();
        while (!lastOnScreen() && performance.now() - started < budgetMs) {
          scroller.scrollTop = scroller.scrollHeight;
          await new Promise((resolve) => requestAnimationFrame(resolve));
          note();
        }
        running = false;
        const sorted = [...gaps].sort((a, b) => a - b);
        return {
          reachedLast: lastOnScreen(),
          seen: seen.size,
          faults: faults.slice(0, 5),
          domRows: scroller.querySelectorAll('.ovd-file-row').length,
          seconds: (performance.now() - started) / 1000,
          frames: gaps.length,
          max: sorted[sorted.length - 1],
          p95: sorted[Math.floor(sorted.length * 0.95)],
          over50: gaps.filter((gap) => gap > 50).length,
        };
      },
      { entries: ENTRIES, budgetMs: BUDGET_MS },
    );
    console.log(
      `${ENTRIES} entries: last row ${figures.reachedLast ? 'reached' : 'not reached'} in ${figures.seconds.toFixed(1)} s, ` +
        `${figures.seen} rows seen, ${figures.domRows} rows in the DOM at the end, ${figures.frames} frames, ` +
        `max frame ${figures.max.toFixed(1)} ms, p95 ${figures.p95.toFixed(1)} ms, ${figures.over50} frames over 50 ms`,
    );
    // Frame times depend on the machine's load, so they are reported, not asserted; the paging is.
    assert.ok(figures.reachedLast, 'the last entry is loaded and on screen');
    assert.deepEqual(figures.faults, [], 'the rows are the pages in order, none twice');
    const asked = await page.evaluate(() => window.__bigPagesAsked);
    const pages = ENTRIES / PAGE_SIZE;
    assert.deepEqual(asked.slice(0, pages), Array.from({ length: pages }, (_, i) => i + 1), 'each page asked once, in order');
    assert.ok(asked.slice(pages).every((pageNo) => pageNo === pages + 1), `only the empty page after the last: ${asked.slice(pages)}`);
    assert.equal(await row(view(), `目录 ${ENTRIES - 4}`).getAttribute('data-id'), idOf(ENTRIES - 4));
    await screenshot('16-big-folder');

    // Back at the top, the first rows are drawn again in their places.
    await page.locator('.ovd-folder-scroll').evaluate((scroller) => (scroller.scrollTop = 0));
    await row(view(), '目录 0').waitFor();
    assert.equal(await row(view(), '目录 0').getAttribute('data-id'), idOf(0));
    await page.evaluate(() => window.__restoreFetch());
  });
});
