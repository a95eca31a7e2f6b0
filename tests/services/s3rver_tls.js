// Starts s3rver over TLS on 127.0.0.1 on a free port for the test harness, with subdomain-style bucket
// addressing under "localhost", and writes {"port": n} to the state file once it listens. With
// S3RVER_PORT set it listens on that port instead (a restart of the store where it was).
// Usage: node s3rver_tls.js <data dir> <key.pem> <cert.pem> <state.json> <bucket>...
'use strict';

const fs = require('fs');
const S3rver = require('s3rver');

// The harness stops the server; should it never do so, the server ends by itself.
const MAX_LIFETIME_MS = 60 * 60 * 1000;
// Idle kept connections stay open this long, as real stores keep them for tens of seconds: Node's own
// 5 s would close them between the requests of a test slowed by a loaded machine, and the tests that
// count the program's connections would count its reconnects.
const KEEP_ALIVE_MS = 120 * 1000;

async function main() {
  const [directory, keyFile, certFile, stateFile, ...buckets] = process.argv.slice(2);
  const server = new S3rver({
    address: '127.0.0.1',
    port: Number(process.env.S3RVER_PORT || 0),
    silent: true,
    key: fs.readFileSync(keyFile),
    cert: fs.readFileSync(certFile),
    serviceEndpoint: 'localhost',
    directory,
    configureBuckets: buckets.map((name) => ({ name, configs: [] })),
  });
  const { port } = await server.run();
  server.httpServer.keepAliveTimeout = KEEP_ALIVE_MS;
  fs.writeFileSync(stateFile + '.tmp', JSON.stringify({ port }));
  fs.renameSync(stateFile + '.tmp', stateFile);
  const stop = () => server.close().finally(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  setTimeout(() => process.exit(0), MAX_LIFETIME_MS);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
