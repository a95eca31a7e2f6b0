// The interface's first screens in Chromium against the real program and s3rver over TLS, in the
// window's size: the first-run wizard, the password overlay after a restart, my home and the storage
// settings dialog. Every screen the flow passes is saved as a screenshot under ORVEL_E2E_ARTEFACTS.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { expectOpaqueWhiteScrim } from './support/scrim.mjs';
import { useSession } from './support/session.mjs';
import { saveScreenshot } from './support/artefacts.mjs';
import { pageTimings } from './support/timings.mjs';

const WINDOW = { width: 600, height: 800 };
const PASSWORD = 'Good.pass_42!';

const session = useSession({ services: true, viewport: WINDOW });

const screenshot = (name) => saveScreenshot(session.page, `interface-${name}`);

const field = (name) => session.page.locator(`.ovd-field-${name} input`);
const snackbar = () => session.page.locator('.v-snackbar .v-snackbar__content');
const nextButton = () => session.page.locator('.ovd-setup-actions button').nth(1);
const prevButton = () => session.page.locator('.ovd-setup-actions button').nth(0);

async function stepTitle() {
  return (await session.page.locator('#ovd-setup .v-stepper-item--selected .v-stepper-item__title').innerText()).trim();
}

// Every text on screen that looks like a message key: dotted lowercase words, as the catalogue has them.
async function rawKeysOnScreen() {
  const text = await session.page.locator('body').innerText();
  return text.match(/\b[a-z][a-zA-Z]+(\.[a-zA-Z_0-9]+){2,}\b/g) ?? [];
}

async function expectSnackbar(text) {
  await snackbar().filter({ hasText: text }).waitFor();
  assert.equal((await snackbar().innerText()).trim(), text);
}

async function closeSnackbar() {
  await session.page.locator('.v-snackbar .v-snackbar__actions button').click();
  await session.page.locator('.v-snackbar .v-snackbar__content').waitFor({ state: 'hidden' });
}

async function chooseStoreType(label) {
  await session.page.locator('.ovd-field-store-type .v-field').click();
  await session.page.locator('.v-overlay--active .v-list-item', { hasText: label }).click();
}

async function fillStore({ accessKey, secretKey, bucket, region, endpoint }) {
  await field('access-key').fill(accessKey);
  await field('secret-key').fill(secretKey);
  await field('bucket').fill(bucket);
  await field('region').fill(region);
  await field('endpoint').fill(endpoint);
}

describe('first start', () => {
  test('shows the wizard at its first step', async () => {
    const { page, program } = session;
    await page.goto(program.address);
    await page.locator('#ovd-setup').waitFor();
    const { firstPaint, firstContentfulPaint } = await pageTimings(page);
    console.log(
      `first paint ${firstPaint?.toFixed(0)} ms, first contentful paint ${firstContentfulPaint?.toFixed(0)} ms after navigation start`,
    );
    assert.equal(await stepTitle(), '基础设置');
    assert.equal(await prevButton().isDisabled(), true);
    assert.equal(await page.locator('.ovd-field-lost-data input').isChecked(), true);
    assert.match(await page.locator('#ovd-setup').innerText(), /中文/);
    assert.deepEqual(await rawKeysOnScreen(), []);
    await screenshot('01-wizard-base');
  });

  test('refuses empty password fields under the fields, without a message', async () => {
    const { page } = session;
    await nextButton().click();
    const messages = page.locator('.v-messages__message', { hasText: '不能为空' });
    await messages.nth(1).waitFor();
    assert.equal(await messages.count(), 2);
    assert.equal(await stepTitle(), '基础设置');
    assert.equal(await snackbar().isVisible(), false);
    await screenshot('02-wizard-empty-fields');
  });

  test('refuses passwords that differ, and an unticked lost-data box', async () => {
    const { page } = session;
    await field('password').fill(PASSWORD);
    await field('password-repeat').fill(`${PASSWORD}x`);
    await nextButton().click();
    await expectSnackbar('两次输入的密码不一致');
    await screenshot('03-wizard-passwords-differ');
    await closeSnackbar();
    await field('password-repeat').fill(PASSWORD);
    await page.locator('.ovd-field-lost-data input').uncheck();
    await nextButton().click();
    await expectSnackbar('请了解忘记密码会导致数据丢失的风险');
    await closeSnackbar();
    await page.locator('.ovd-field-lost-data input').check();
  });

  test("the first password's hint and the second field's label stay apart", async () => {
    const { page } = session;
    // Both passwords are typed; the first field is focused again and shows its hint.
    await field('password').focus();
    const hint = page.locator('.ovd-field-password .v-messages__message', { hasText: '请设置您的密码以保护您的数据' });
    const label = page.locator('.ovd-field-password-repeat .v-field-label--floating', { hasText: '确定密码' });
    await hint.waitFor();
    await label.waitFor();
    await screenshot('03b-wizard-password-hint');
    const [a, b] = [await hint.boundingBox(), await label.boundingBox()];
    const overlap = a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    assert.equal(overlap, false, `hint ${JSON.stringify(a)} over label ${JSON.stringify(b)}`);
  });

  test('keeps the store step while a store field is empty', async () => {
    const { page } = session;
    await nextButton().click();
    await field('access-key').waitFor();
    assert.equal(await stepTitle(), '存储设置');
    assert.match(await page.locator('.ovd-field-store-type').innerText(), /Amazon S3/);
    const { s3_port, s3_buckets } = session.services;
    await chooseStoreType('MinIO');
    await fillStore({
      accessKey: 'S3RVER',
      secretKey: 'e2e-secret-key-0123456789',
      bucket: '',
      region: 'us-east-1',
      endpoint: `127.0.0.1:${s3_port}`,
    });
    await nextButton().click();
    await page.locator('.ovd-field-bucket .v-messages__message', { hasText: '不能为空' }).waitFor();
    assert.equal(await stepTitle(), '存储设置');
    await screenshot('04-wizard-store-empty-bucket');
    await field('bucket').fill(s3_buckets[0]);
    // The secret key is masked until its toggle shows it.
    assert.equal(await field('secret-key').getAttribute('type'), 'password');
    await page.locator('.ovd-field-secret-key .v-field__append-inner .v-icon').click();
    assert.equal(await field('secret-key').getAttribute('type'), 'text');
    await screenshot('05-wizard-store');
    await nextButton().click();
    await field('sync-url').waitFor();
    assert.equal(await stepTitle(), '同步设置');
    assert.equal((await nextButton().innerText()).trim(), '完成');
    await screenshot('06-wizard-sync');
  });

  test('shows the native refusal of a password with characters outside its set', async () => {
    const { page } = session;
    await prevButton().click();
    await prevButton().click();
    await field('password').fill('bad password');
    await field('password-repeat').fill('bad password');
    await nextButton().click();
    await nextButton().click();
    await nextButton().click();
    await expectSnackbar('密码非法');
    assert.equal(await stepTitle(), '同步设置');
    await screenshot('07-wizard-password-refused');
    await closeSnackbar();
    await prevButton().click();
    await prevButton().click();
    await field('password').fill(PASSWORD);
    await field('password-repeat').fill(PASSWORD);
    await nextButton().click();
  });

  test('shows the message of a store that the server refuses, keeping what was typed', async () => {
    const { page } = session;
    await field('access-key').fill('NOSUCHACCESSKEY');
    await nextButton().click();
    await nextButton().click();
    await expectSnackbar('存储设置不正确');
    assert.equal(await stepTitle(), '同步设置');
    await screenshot('08-wizard-store-refused');
    await closeSnackbar();
    await prevButton().click();
    assert.equal(await field('access-key').inputValue(), 'NOSUCHACCESSKEY');
    await field('access-key').fill('S3RVER');
    await nextButton().click();
    assert.deepEqual(await rawKeysOnScreen(), []);
  });

  test('a good set-up reloads the page and lands on the recent files without the overlay', async () => {
    const { page } = session;
    // The reload's page is held back until the success screen has been looked at: a picture taken
    // across the reload would hang.
    let release;
    const released = new Promise((resolve) => (release = resolve));
    let reloadAsked;
    const reloadRequested = new Promise((resolve) => (reloadAsked = resolve));
    const holdReload = async (route) => {
      if (route.request().resourceType() !== 'document') return route.continue();
      reloadAsked();
      await released;
      // After a failed check the browser may have dropped the held request: nothing is left to continue.
      return route.continue().catch(() => {});
    };
    await page.route('**/*', holdReload);
    let reloaded;
    try {
      await nextButton().click();
      await expectSnackbar('设置成功');
      // The answer ends the busy state: the spinner goes while the message stands.
      await page.locator('.v-progress-circular').waitFor({ state: 'hidden', timeout: 5000 });
      // The page asks for its reload a second after the message. Once that request is held the browser
      // gives no frame, so on a loaded machine the picture may come too late: it is then left out.
      const picture = screenshot('09-wizard-success');
      picture.catch(() => {});
      const pictured = await Promise.race([picture.then(() => true), reloadRequested.then(() => false)]);
      if (!pictured) console.log('09-wizard-success: not taken, the reload had begun');
    } finally {
      // Awaited from just before the release: the time the reload was held does not count against the wait.
      reloaded = page.waitForEvent('load');
      reloaded.catch(() => {});
      release();
      await page.unroute('**/*', holdReload);
    }
    await reloaded;
    await page.locator('.ovd-recent-files').waitFor({ state: 'attached' });
    assert.equal(new URL(page.url()).pathname, '/android/recentFiles');
    assert.equal(await page.locator('.ovd-password-overlay .v-overlay__content').isVisible(), false);
    assert.equal(await page.locator('.ovd-nav-recentFiles').getAttribute('class').then((c) => /v-btn--active/.test(c)), true);
    await screenshot('10-recent-files');
  });
});

describe('after a restart', () => {
  test('the password overlay covers the recent files', async () => {
    const { page } = session;
    const program = await session.restartProgram();
    await page.goto(program.address);
    await page.locator('.ovd-password-overlay .v-overlay__content').waitFor();
    await page.locator('.ovd-recent-files').waitFor({ state: 'attached' });
    assert.equal(await page.locator('#ovd-setup').count(), 0);
    await screenshot('11-password-overlay');
  });

  test('a wrong password is refused under the field and the overlay stays', async () => {
    const { page } = session;
    await page.keyboard.press('Escape');
    await field('unlock-password').fill('wrong-password');
    await page.locator('.ovd-unlock-submit').click();
    await page.locator('.ovd-unlock-message', { hasText: '密码不正确' }).waitFor();
    assert.equal(await page.locator('.ovd-unlock-message').count(), 1);
    assert.equal(await page.locator('.ovd-password-overlay .v-overlay__content').isVisible(), true);
    await screenshot('12-password-wrong');
  });

  test('the right password unlocks and the view on screen loads again', async () => {
    const { page } = session;
    // Mark the view's element: a view made again after the unlock is a new element without the mark.
    await page.locator('.ovd-recent-files').evaluate((element) => (element.dataset.before = 'unlock'));
    await field('unlock-password').fill(PASSWORD);
    const unlockAnswer = page.waitForResponse((r) => r.url().endsWith('/__ovd/ipc') && /validate_password/.test(r.request().postData()));
    const sent = Date.now();
    await field('unlock-password').press('Enter');
    await unlockAnswer;
    console.log(`validate_password answered ${Date.now() - sent} ms after Enter`);
    await page.locator('.ovd-password-overlay .v-overlay__content').waitFor({ state: 'hidden' });
    await page.locator('.ovd-recent-files').waitFor({ state: 'attached' });
    assert.equal(await page.locator('.ovd-recent-files[data-before]').count(), 0);
    assert.deepEqual(session.pageErrors, []);
    await screenshot('13-unlocked');
  });
});

describe('my home and the storage settings', () => {
  const stores = () => session.page.locator('.ovd-store-list .ovd-store');

  test('my home lists its three entries', async () => {
    const { page } = session;
    await page.locator('.ovd-nav-settings').click();
    await page.locator('.ovd-my-home').waitFor();
    assert.equal(new URL(page.url()).pathname, '/android/myHome');
    const entries = await page.locator('.ovd-my-home .v-list-item-title').allInnerTexts();
    assert.deepEqual(entries.map((text) => text.trim()), ['回收站', '我的收藏', '存储设置']);
    await screenshot('14-my-home');
  });

  test('the storage dialog lists the store without its keys', async () => {
    const { page } = session;
    await page.locator('.ovd-home-storage').click();
    await stores().first().waitFor();
    await expectOpaqueWhiteScrim(page.locator('.ovd-storage-setting'));
    assert.equal(await stores().count(), 1);
    const text = await stores().first().innerText();
    assert.match(text, /MinIO/);
    assert.match(text, /main/);
    assert.match(text, new RegExp(`127\\.0\\.0\\.1:${session.services.s3_port}`));
    assert.doesNotMatch(text, /S3RVER|\*\*\*/);
    await screenshot('15-storage-list');
  });

  test('the form shows the masked keys, fixes the store itself and saves a new name', async () => {
    const { page } = session;
    await page.locator('.ovd-edit-store').first().click();
    await field('name').waitFor();
    assert.match(await field('access-key').inputValue(), /\*\*\*/);
    assert.match(await field('secret-key').inputValue(), /\*\*\*/);
    assert.equal(await field('secret-key').getAttribute('type'), 'password');
    for (const fixed of ['bucket', 'region', 'endpoint']) assert.equal(await field(fixed).isDisabled(), true, fixed);
    await field('name').fill('renamed store');
    await screenshot('16-storage-edit');
    await page.locator('.ovd-storage-setting .ovd-back').click();
    await stores().filter({ hasText: 'renamed store' }).waitFor();
    assert.equal(await stores().count(), 1);
  });

  test('a store the server refuses stays in the form with the message in red', async () => {
    const { page } = session;
    await page.locator('.ovd-add-store').click();
    await field('name').waitFor();
    await chooseStoreType('MinIO');
    await fillStore({
      accessKey: 'NOSUCHACCESSKEY',
      secretKey: 'second-secret-key-0123456789',
      bucket: session.services.s3_buckets[1],
      region: 'us-east-1',
      endpoint: `127.0.0.1:${session.services.s3_port}`,
    });
    await field('name').fill('second');
    await page.locator('.ovd-storage-setting .ovd-back').click();
    await expectSnackbar('存储设置不正确');
    assert.equal(await field('name').inputValue(), 'second');
    await screenshot('17-storage-add-refused');
    await closeSnackbar();
  });

  test('a second store is added and listed beside the first', async () => {
    const { page } = session;
    await field('access-key').fill('S3RVER');
    await page.locator('.ovd-storage-setting .ovd-back').click();
    await stores().nth(1).waitFor();
    const names = await page.locator('.ovd-store-list .v-list-item-title').allInnerTexts();
    assert.deepEqual(names.map((text) => text.trim()).sort(), ['renamed store', 'second']);
    assert.deepEqual(await rawKeysOnScreen(), []);
    await screenshot('18-storage-two-stores');
    await page.locator('.ovd-storage-setting .ovd-back').click();
    await page.locator('.ovd-store-list').waitFor({ state: 'hidden' });
    assert.deepEqual(session.pageErrors, []);
  });
});
