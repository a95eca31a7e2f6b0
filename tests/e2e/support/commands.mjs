// What the browser tests that drive the native side directly share: a command over the page's own bridge
// route, the first-run set-up against the test store, and waiting for a condition.
import assert from 'node:assert/strict';

/**
 * One native command over the page's own bridge route, with the token the page keeps in its session
 * storage as the page's bridge sends it; resolves with its data, throws on a failure.
 */
export async function invokeInPage(page, cmd, args = {}) {
  const answer = await page.evaluate(
    async ([name, body]) => {
      const response = await fetch('/__ovd/ipc', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Orvel-Token': sessionStorage.getItem('ovd_token') ?? '' },
        body: JSON.stringify({ cmd: name, args: body }),
      });
      return { status: response.status, text: await response.text() };
    },
    [cmd, args],
  );
  assert.equal(answer.status, 200, `${cmd}: ${answer.text}`);
  const result = JSON.parse(answer.text);
  assert.equal(result.code, 'SUCCESS', `${cmd}: ${answer.text}`);
  return result.data;
}

/** The arguments of `app_setup` with the test services' store (s3rver), no sync, and `cacheSize`. */
export function testStoreSetup(services, { cacheSize = 20 } = {}) {
  return {
    name: 'tester',
    password: 'Good.pass_42!',
    lang: 'zh-CN',
    cacheSize,
    storeType: 9,
    storeName: 'main',
    accessKey: 'S3RVER',
    secretKey: 'e2e-secret-key-0123456789',
    region: 'us-east-1',
    bucketName: services.s3_buckets[0],
    endpoint: `127.0.0.1:${services.s3_port}`,
    syncUrl: '',
    syncAccessKey: '',
    syncSecretKey: '',
  };
}

/** Resolves with the first truthy value of `check`, asked every `everyMs`; throws after `timeoutMs`. */
export async function until(what, check, { timeoutMs = 30_000, everyMs = 200 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}
