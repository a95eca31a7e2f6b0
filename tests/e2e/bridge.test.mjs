// The interface in Chromium against the real program: the entry page, route reloads, the command
// bridge (commands, the shell's rejections, event subscriptions, asset addresses), and what another
// server on the loopback host can get from the browser (the credential, a frame of the interface).
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { useSession } from './support/session.mjs';
import { bridgeModuleSource, loadBridge } from './support/bridge_module.mjs';
import { invokeInPage } from './support/commands.mjs';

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
    const icon = await page.evaluate(async () => {
      const response = await fetch(document.querySelector('link[rel="icon"]').href);
      return { status: response.status, type: response.headers.get('content-type') };
    });
    assert.deepEqual(icon, { status: 200, type: 'image/vnd.microsoft.icon' });
    assert.deepEqual(session.pageErrors, []);
  });

  test('runs no inline script: neither its own nor one put into the page', async () => {
    const { page, program } = session;
    const violations = [];
    const onConsole = (message) => /Content Security Policy/.test(message.text()) && violations.push(message.text());
    page.on('console', onConsole);
    try {
      const response = await page.goto(program.address);
      assert.doesNotMatch(await response.text(), /<script(?![^>]*\ssrc=)[^>]*>/);
      await expectMounted(page);
      // An inline script runs as it is inserted; a refused one is reported by a policy violation instead.
      const injected = await page.evaluate(
        () =>
          new Promise((resolve) => {
            document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true });
            const script = document.createElement('script');
            script.textContent = 'window.injectedRan = true;';
            document.head.append(script);
            if (window.injectedRan) resolve('ran');
          }),
      );
      assert.equal(injected, 'script-src-elem');
      assert.equal(await page.evaluate(() => window.injectedRan), undefined);
      violations.length = 0;
      // The interface itself needs nothing the policy refuses: no inline code, no code made from text.
      await page.reload();
      await expectMounted(page);
      await page.locator('#ovd-setup').waitFor();
      assert.deepEqual(violations, []);
    } finally {
      page.off('console', onConsole);
    }
  });

  test('keeps working after a reload and beside a second tab opened with the address', async () => {
    const { page, program, browser } = session;
    await page.goto(program.address);
    await expectMounted(page);
    assert.equal(new URL(page.url()).search, '', 'the token stays in the address');
    await page.reload();
    await expectMounted(page);
    const second = await browser.context.newPage();
    try {
      await second.goto(program.address);
      await expectMounted(second);
      for (const tab of [page, second]) {
        await tab.reload();
        await expectMounted(tab);
        assert.equal(await invokeInPage(tab, 'need_password'), true);
      }
    } finally {
      await second.close();
    }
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
    const raw = await call('rawInvoke', 'path.resolve_directory', { directory: 5 });
    assert.equal(typeof raw.rejected, 'string', JSON.stringify(raw));
    assert.match(raw.rejected, /\bdirectory\b/);
    const viaCommand = await call('callCommand', 'path.resolve_directory', { directory: 5 });
    assert.ok(Array.isArray(viaCommand.rejected), JSON.stringify(viaCommand));
    const shown = viaCommand.rejected.flatMap((line) => [line.field, ...line.errors]).join(' ');
    assert.match(shown, /\bdirectory\b/);
  });

  test('events reach their listener over the event stream until it unlistens', async () => {
    const outcome = await session.page.evaluate(async () => {
      const { listen, rawInvoke } = window.bridge;
      const received = [];
      let arrived;
      const first = new Promise((resolve) => (arrived = resolve));
      const unlisten = await listen('uploading_progress', (event) => {
        received.push(event.payload);
        arrived();
      });
      const payload = { total: 1, records: [{ file_id: 'a', uploaded_bytes: 7 }] };
      await rawInvoke('event.emit', { event: 'uploading_progress', payload });
      await Promise.race([first, new Promise((resolve) => setTimeout(resolve, 5000))]);
      await unlisten();
      await rawInvoke('event.emit', { event: 'uploading_progress', payload: { total: 0, records: [] } });
      await new Promise((resolve) => setTimeout(resolve, 300));
      return received;
    });
    assert.deepEqual(outcome, [{ total: 1, records: [{ file_id: 'a', uploaded_bytes: 7 }] }]);
  });

  test('asset addresses load files of the cache folder and nothing outside the asset folders', async () => {
    const { home } = session.program;
    const inside = join(home, 'cache', 'download', 'photo 1#.txt');
    const outside = join(home, 'config', 'secret.txt');
    await writeFile(inside, 'inside');
    await writeFile(outside, 'outside');
    const load = (path) =>
      session.page.evaluate(async (url) => {
        const response = await fetch(url);
        return { status: response.status, body: await response.text() };
      }, path);
    const insideUrl = (await call('toAssetUrl', inside)).resolved;
    const outsideUrl = (await call('toAssetUrl', outside)).resolved;
    assert.deepEqual(await load(insideUrl), { status: 200, body: 'inside' });
    assert.deepEqual(await load(outsideUrl), { status: 403, body: '' });
  });
});

// A server on another loopback port, as another local user's or a development server would be: it
// records every request a browser sends it and answers with `page`.
async function otherServer() {
  const other = { requests: [], page: '<!DOCTYPE html><title>other</title>' };
  const server = createServer((request, response) => {
    other.requests.push({ url: request.url, headers: request.headers });
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(other.page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  other.port = server.address().port;
  other.close = () => new Promise((resolve) => server.close(resolve));
  return other;
}

describe('another port of the loopback host', () => {
  let other;
  before(async () => {
    other = await otherServer();
  });
  after(() => other.close());

  test('never receives the credential, and a fresh tab of the bridge gets none', async () => {
    const { page, program, browser } = session;
    const token = new URL(program.address).searchParams.get('token');
    await page.goto(program.address);
    await expectMounted(page);
    assert.equal(new URL(page.url()).search, '', 'the token stays in the address');
    for (const host of ['127.0.0.1', 'localhost']) {
      await page.goto(`http://${host}:${other.port}/page`);
      // What the browser sends on its own to that host, and what a page there may ask it to send.
      await page.evaluate(async (url) => {
        await fetch(url, { mode: 'no-cors', credentials: 'include' }).catch(() => {});
      }, `http://${host}:${other.port}/fetch`);
    }
    assert.ok(other.requests.length >= 4, JSON.stringify(other.requests));
    for (const request of other.requests) {
      assert.ok(!JSON.stringify(request.headers).includes(token), `${request.url}: ${JSON.stringify(request.headers)}`);
    }

    const fresh = await browser.context.newPage();
    try {
      await fresh.goto(program.origin);
      // The interface's language first, English beside it, and where the address is to be found.
      const told = await fresh.locator('body').innerText();
      assert.match(told, /^请打开欧维空间启动时打印的地址。/);
      assert.match(told, /\nOpen the address that Orvel Depot printed when it started\./);
      assert.match(told, /http:\/\/127\.0\.0\.1:/);
      assert.equal(await fresh.evaluate(() => document.documentElement.lang), 'zh-CN');
      assert.equal(await fresh.locator('#app').count(), 0);
    } finally {
      await fresh.close();
    }
  });

  test('cannot show the interface inside a frame of its page', async () => {
    const { page, program } = session;
    await page.goto(program.address);
    await expectMounted(page);
    other.page = `<!DOCTYPE html><title>frames</title><iframe src="${program.origin}/"></iframe>`;
    await page.goto(`http://127.0.0.1:${other.port}/framing`);
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.ok(frame, 'the frame exists');
    // The interface mounts within a second or two where it is allowed to; give it well more than that.
    let mounted = 0;
    for (let i = 0; i < 25 && mounted === 0; i++) {
      await page.waitForTimeout(200);
      mounted = await frame.locator('#app .v-application').count().catch(() => 0);
    }
    assert.equal(mounted, 0, 'the interface ran inside the frame');
  });
});
