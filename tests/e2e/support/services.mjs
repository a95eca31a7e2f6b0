// The test services of scripts/test-services (s3rver over TLS with its test CA) for one browser-test
// file: started in a state folder of its own, always stopped after the file's tests.
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'scripts', 'test-services');
const run = promisify(execFile);

/** Running services: what services.json says (ports, keys, buckets, ca_file), and `stop`. */
export async function startServices() {
  const dir = await mkdtemp(join(tmpdir(), 'orvel-e2e-services-'));
  const stop = async () => {
    await run('bash', [SCRIPT, 'stop', dir]).catch(() => {});
    await rm(dir, { recursive: true, force: true });
  };
  try {
    await run('bash', [SCRIPT, 'start', dir], { timeout: 60_000 });
    const info = JSON.parse(await readFile(join(dir, 'services.json'), 'utf8'));
    return { ...info, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
