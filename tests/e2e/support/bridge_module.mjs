// The interface's bridge module, compiled from its source with the interface's own build tool, for
// loading into the page under test: the shipped bundle keeps its internals private, so the browser tests
// run the same source in the same page and origin instead.
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const WEB = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'ui', 'web');

/** The bridge as the text of one ES module. */
export async function bridgeModuleSource() {
  const { build } = await import(pathToFileURL(join(WEB, 'node_modules', 'vite', 'dist', 'node', 'index.js')).href);
  const result = await build({
    root: WEB,
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry: join(WEB, 'src', 'bridge', 'index.ts'), formats: ['es'], fileName: 'bridge' },
    },
  });
  const [output] = Array.isArray(result) ? result : [result];
  return output.output[0].code;
}

// Where the page under test finds the module: an address of the bridge's own origin, answered by the
// test, since the interface's security policy lets the page run scripts of its origin only.
const MODULE_PATH = '/__e2e/bridge.js';

/** Imports `source` into `page` and keeps the module's namespace as `window.bridge`. */
export async function loadBridge(page, source) {
  const serve = (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: source });
  await page.route(`**${MODULE_PATH}`, serve);
  try {
    await page.evaluate(async (path) => {
      window.bridge = await import(path);
    }, MODULE_PATH);
  } finally {
    await page.unroute(`**${MODULE_PATH}`, serve);
  }
}
