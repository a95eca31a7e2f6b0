// Starts the program without a window, in a home folder of its own, and finds the address (with the
// run's token) that it prints on standard output.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const ADDRESS = /https?:\/\/(?:127\.0\.0\.1|localhost):\d+\/\S*token=[0-9a-f]+\S*/;

/** A running program: its address, its home folder, and what it has printed so far (both streams). */
export class Program {
  constructor(child, home) {
    this.child = child;
    this.home = home;
    this.stdout = '';
    this.output = '';
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  }

  /**
   * The program, started and printing its address within `timeoutMs`. `home` reuses a home folder (a
   * restart of the same installation); `env` adds settings such as ORVEL_DEPOT_CA_FILE.
   */
  static async start(executable, { timeoutMs = 60_000, home = null, env: extra = {} } = {}) {
    home ??= await mkdtemp(join(tmpdir(), 'orvel-e2e-home-'));
    const env = { ...process.env, ...extra, ORVEL_DEPOT_HOME: home };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const child = spawn(executable, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const program = new Program(child, home);
    child.stdout.setEncoding('utf8').on('data', (text) => {
      program.stdout += text;
      program.output += text;
    });
    child.stderr.setEncoding('utf8').on('data', (text) => (program.output += text));
    try {
      program.address = await program.#waitForAddress(timeoutMs);
    } catch (error) {
      await program.stop();
      throw error;
    }
    return program;
  }

  /** The bridge's origin, e.g. "http://127.0.0.1:40123". */
  get origin() {
    return new URL(this.address).origin;
  }

  /**
   * Ends the program: a polite signal first, a kill when it does not go in time; removes its home
   * unless `keepHome` (for a restart).
   */
  async stop({ graceMs = 10_000, keepHome = false } = {}) {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), graceMs);
      await this.exited;
      clearTimeout(timer);
    }
    if (!keepHome) await rm(this.home, { recursive: true, force: true });
  }

  #waitForAddress(timeoutMs) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.stdout.match(ADDRESS);
        if (!found) return;
        done();
        resolve(found[0]);
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`no address printed within ${timeoutMs} ms; output:\n${this.output}`));
      }, timeoutMs);
      const onExit = ({ code, signal }) => {
        done();
        reject(new Error(`program ended (code ${code}, signal ${signal}) before printing its address:\n${this.output}`));
      };
      const done = () => {
        clearTimeout(timer);
        this.child.stdout.off('data', check);
      };
      this.child.stdout.on('data', check);
      this.exited.then(onExit);
      check();
    });
  }
}
