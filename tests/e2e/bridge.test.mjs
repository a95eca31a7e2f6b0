// The interface in Chromium against the real program: the entry page, route reloads, and the command
// bridge (commands, the shell's rejections, event subscriptions, asset addresses).
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { useSession } from './support/session.mjs';
import { bridgeModuleSource, loadBridge } from './support/bridge_module.mjs';

const session = useSession();

async function expectMounted(page) {
  await page.locator('#app .v-application').waitFor();
}

describe('entry page', () => {
  test('loads and mounts the application', async () => {
    const { page, program } = session;
    const response = await page.goto(program.address);
    assert.equal(response.status(), 200);
    await expectMounted(page);
    assert.equal(await page.title(), 'Orvel Depot');
    assert.deepEqual(session.pageErrors, []);
  });

  test('is served again for a reload at a route address', async () => {
    const { page, program } = session;
    const response = await page.goto(`${program.origin}/android/recentFiles`);
    assert.equal(response.status(), 200);
    assert.match(response.headers()['content-type'], /^text\/html/);
    await expectMounted(page);
    await page.reload();
    await expectMounted(page);
    assert.equal(new URL(page.url()).pathname, '/android/recentFiles');
    assert.deepEqual(session.pageErrors, []);
  });
});

describe('command bridge', () => {
  before(async () => {
    const source = await bridgeModuleSource();
    await session.page.goto(session.program.origin);
    await expectMounted(session.page);
    await loadBridge(session.page, source);
  });

  // Runs `name(...args)` of the bridge in the page; a rejection comes back as { rejected: reason }.
  const call = (name, ...args) =>
    session.page.evaluate(
      async ([fn, fnArgs]) => {
        try {
          return { resolved: await window.bridge[fn](...fnArgs) };
        } catch (reason) {
          return { rejected: reason };
        }
      },
      [name, args],
    );

  test('callCommand resolves need_password with true while the key is locked', async () => {
    assert.deepEqual(await call('callCommand', 'need_password', {}), { resolved: true });
  });

  test('an unknown command is rejected with the shell text', async () => {
    assert.deepEqual(await call('rawInvoke', 'nope', {}), { rejected: 'Command nope not found' });
    assert.deepEqual(await call('callCommand', 'nope', {}), {
      rejected: [{ field: '', errors: ['Command nope not found'] }],
    });
  });

  test('an argument of the wrong type is rejected with a text naming the key', async () => {
    const raw = await call('rawInvoke', 'stream_uri', { fileId: 5 });
    assert.equal(typeof raw.rejected, 'string', JSON.stringify(raw));
    assert.match(raw.rejected, /fileId/);
    const viaCommand = await call('callCommand', 'stream_uri', { fileId: 5 });
    assert.ok(Array.isArray(viaCommand.rejected) && viaCommand.rejected.length > 0, JSON.stringify(viaCommand));
  });

  test('an event subscription is made and ended over the bridge', async () => {
    const outcome = await session.page.evaluate(async () => {
      const unlisten = await window.bridge.listen('uploading_progress', () => {});
      await unlisten();
      return 'ok';
    });
    assert.equal(outcome, 'ok');
  });
});
