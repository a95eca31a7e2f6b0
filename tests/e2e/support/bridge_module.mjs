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

/** Imports `source` into `page` and keeps the module's namespace as `window.bridge`. */
export async function loadBridge(page, source) {
  await page.evaluate(async (code) => {
    const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
    try {
      window.bridge = await import(url);
    } finally {
      URL.revokeObjectURL(url);
    }
  }, source);
}
