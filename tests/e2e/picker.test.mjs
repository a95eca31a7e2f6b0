// The move/copy folder picker in Chromium against the real program and s3rver over TLS: a folder whose
// listing begins with more files than one page holds still offers each of its subfolders, a
// confirmation hands back the folder on screen, also right after going up, and a target the move
// refuses leaves the picker open and usable. Screens are saved under ORVEL_E2E_ARTEFACTS.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invokeInPage, testStoreSetup, until } from './support/commands.mjs';
import { useSession } from './support/session.mjs';
import { saveScreenshot } from './support/artefacts.mjs';

const WINDOW = { width: 600, height: 800 };
// Files in the root: more than the first page of 20 holds.
const FILE_COUNT = 25;
const SOURCE = 'file.txt';
const FOLDERS = ['first', 'second'];
const INNER = 'inner';

const session = useSession({ services: true, viewport: WINDOW });
let sourceDir;
// Folder ids and names by the folder's first name.
const ids = {};
const names = {};

const invoke = (cmd, args = {}) => invokeInPage(session.page, cmd, args);
const screenshot = (name) => saveScreenshot(session.page, `picker-${name}`);

const namesIn = async (pid) =>
  (await invoke('list_dir_by_pid', { pid, orderType: 0, pageNo: 1, pageSize: 100 })).records.map((row) => row.name);

// The catalog lists a folder's entries in an order of its own (that of the sealed names, which the run's
// key decides), and a rename moves an entry in it: folders met on the first page are renamed until that
// page holds files only, the case where a picker that reads one page offers nothing.
async function foldersBeyondFirstPage() {
  for (let round = 1; ; round++) {
    const page = await invoke('query_folders', { pid: '0', orderType: 3, pageNo: 1, pageSize: 20 });
    const early = page.records.filter((row) => !row.is_file);
    if (page.records.length === 20 && early.length === 0) return;
    assert.ok(round <= 50, `folders still on the first page after ${round} renames`);
    for (const row of early) {
      const key = Object.keys(ids).find((name) => ids[name] === row.id);
      names[key] = `${key} ${round}`;
      await invoke('rename_file', { fileId: row.id, name: names[key] });
    }
  }
}

async function setUp() {
  sourceDir = await mkdtemp(join(tmpdir(), 'orvel-e2e-picker-'));
  await writeFile(join(sourceDir, SOURCE), SOURCE);
  const { page, program, services } = session;
  await page.goto(program.address);
  await page.locator('#app .v-application').waitFor();
  await invoke('app_setup', testStoreSetup(services, { cacheSize: 20 }));
  const stores = await invoke('query_store');
  const storeId = (stores.records ?? stores)[0].id;
  // One upload and copies of it: a copy is a catalog row of its own, so the root's entries cost one
  // transfer however loaded the machine is, and copies get names of their own.
  assert.deepEqual(await invoke('upload_files', { filePaths: [join(sourceDir, SOURCE)], toFolderId: '0' }), []);
  const [uploaded] = await until('the upload', async () => {
    const rows = (await invoke('list_dir_by_pid', { pid: '0', orderType: 0, pageNo: 1, pageSize: 100 })).records;
    return rows.length === 1 && rows;
  }, { timeoutMs: 90_000 });
  for (let i = 1; i < FILE_COUNT; i++) await invoke('copy_files', { fileIds: [uploaded.id], toFileId: '0' });
  assert.equal(new Set(await namesIn('0')).size, FILE_COUNT);
  const made = async (pid, name) => {
    const folder = await invoke('create_dir', { pid, name, isEncrypt: false, storeId });
    return typeof folder === 'string' ? folder : folder.id;
  };
  for (const name of FOLDERS) {
    ids[name] = await made('0', name);
    names[name] = name;
  }
  ids[INNER] = await made(ids.first, INNER);
  await foldersBeyondFirstPage();
  await page.goto(program.address);
  await page.locator('.ovd-bottom-nav').waitFor();
}
after(() => rm(sourceDir, { recursive: true, force: true }));

const picker = () => session.page.locator('.ovd-select-directory');
const pickerNames = async () => (await picker().locator('.ovd-picker-name').allInnerTexts()).map((t) => t.trim());
const title = (text) => picker().locator('.ovd-picker-title', { hasText: new RegExp(`^${text}$`) });

// Opens the all-files view afresh at the root (a moved row stays listed until then), ticks the row
// `pick` chooses and opens the move picker on it; answers the row's name.
async function pickerFor(pick) {
  const { page, program } = session;
  await page.goto(program.address);
  await page.locator('.ovd-nav-allFiles').click();
  const row = pick(page.locator('.ovd-all-files-view'));
  await row.waitFor();
  const name = (await row.locator('.ovd-file-name').innerText()).trim();
  await row.locator('.ovd-tick input').click();
  await page.locator('.ovd-action-bar .ovd-op-move:visible').click();
  await title('选择目标文件夹').waitFor();
  return name;
}

const pickerForFirstFile = () =>
  pickerFor((view) => view.locator('.ovd-file-row', { has: session.page.locator('.ovd-file-size') }).first());

async function confirmMove() {
  const { page } = session;
  await picker().locator('.ovd-picker-confirm').click();
  await page.locator('.v-snackbar .v-snackbar__content:visible', { hasText: '移动文件成功' }).waitFor();
  await picker().waitFor({ state: 'hidden' });
  await page.locator('.v-snackbar .ovd-message-close:visible').click();
}

describe('folder picker', () => {
  before(setUp, { timeout: 150_000 });

  test('a folder whose first page holds only files offers every subfolder, and a move lands in the second', async () => {
    const name = await pickerForFirstFile();
    await until('both folders', async () => (await pickerNames()).length === FOLDERS.length, { timeoutMs: 15_000 });
    assert.deepEqual((await pickerNames()).sort(), FOLDERS.map((name) => names[name]).sort());
    await picker().locator(`.ovd-picker-entry[data-id="${ids.second}"]`).click();
    await title(names.second).waitFor();
    await confirmMove();
    assert.ok((await namesIn(ids.second)).includes(name));
    assert.ok(!(await namesIn('0')).includes(name));
  });

  test('confirming right after going up hands back the folder on screen', async () => {
    const { page } = session;
    const name = await pickerForFirstFile();
    await picker().locator(`.ovd-picker-entry[data-id="${ids.first}"]`).click();
    await title(names.first).waitFor();
    await picker().locator('.ovd-picker-entry', { hasText: INNER }).click();
    await title(INNER).waitFor();

    // The parent's lookup is held back, so the picker does not yet know the row of the folder it shows.
    let release;
    let held = false;
    const released = new Promise((resolve) => (release = resolve));
    const holdLookup = async (route) => {
      const { cmd, args } = JSON.parse(route.request().postData() ?? '{}');
      if (cmd === 'get_file_info' && args.id === ids.first) {
        held = true;
        await released;
      }
      return route.continue();
    };
    await page.route('**/__ovd/ipc', holdLookup);
    try {
      await picker().locator('.ovd-picker-up').click();
      await until('the lookup of the parent', async () => held, { timeoutMs: 15_000 });
      assert.equal(await picker().locator('.ovd-picker-confirm').isDisabled(), true, 'confirm waits for the folder on screen');
      release();
      await title(names.first).waitFor();
    } finally {
      release();
      await page.unroute('**/__ovd/ipc', holdLookup);
    }
    await confirmMove();
    assert.ok((await namesIn(ids.first)).includes(name));
    assert.ok(!(await namesIn(ids[INNER])).includes(name));
    assert.deepEqual(session.pageErrors, []);
  });

  test('after a refused target the picker stays usable: up, another folder, and the move lands there', async () => {
    const { page } = session;
    await pickerFor((view) => view.locator(`.ovd-file-row[data-id="${ids.first}"]`));
    await picker().locator(`.ovd-picker-entry[data-id="${ids.first}"]`).click();
    await title(names.first).waitFor();
    await picker().locator('.ovd-picker-confirm').click();
    await page.locator('.v-snackbar .v-snackbar__content:visible', { hasText: '不能复制或移动到当前目录或当前之目录下' }).waitFor();
    await screenshot('01-refused');
    const up = picker().locator('.ovd-picker-up');
    assert.equal(await title(names.first).count(), 1, 'the picker still shows the refused folder');
    assert.equal(await up.isVisible(), true, 'the up button is offered');
    assert.equal(await picker().locator('.ovd-picker-confirm').isEnabled(), true, 'confirm is enabled');
    await page.locator('.v-snackbar .ovd-message-close:visible').click();
    await up.click();
    await title('选择目标文件夹').waitFor();
    await picker().locator(`.ovd-picker-entry[data-id="${ids.second}"]`).click();
    await title(names.second).waitFor();
    await screenshot('02-another-folder');
    await confirmMove();
    assert.ok((await namesIn(ids.second)).includes(names.first));
    assert.ok(!(await namesIn('0')).includes(names.first));
    assert.deepEqual(session.pageErrors, []);
  });
});
