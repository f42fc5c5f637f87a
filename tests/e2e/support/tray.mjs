// A stand-in tray on a private session bus (tests/fixtures/tray/fake_watcher.py):
// a StatusNotifierWatcher that takes the application's status icon and reads
// its picture and menu, and clicks them, as a desktop's tray does.
import { execFile } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startReadyChild } from './portal.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');

/**
 * Starts the watcher on the bus at `address`. Returns { items(), show(),
 * click(label), activate(), waitFor(what, test), stop() }.
 */
export async function startTray(address) {
  const child = await startReadyChild(path.join(FIXTURES, 'tray', 'fake_watcher.py'), [address], 'the stand-in tray');
  // One answer per request, in order.
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  const ask = (request) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the stand-in tray did not answer ${JSON.stringify(request)} within 10 s`)), 10_000);
      waiting.push((reply) => {
        clearTimeout(timer);
        resolve(reply);
      });
      child.stdin.write(`${JSON.stringify(request)}\n`);
    });
  const tray = {
    items: async () => (await ask({ op: 'items' })).items,
    /** { icon, tooltip, menu: [{ id, label, enabled, separator }] }, or { error }. */
    show: () => ask({ op: 'show' }),
    async click(label) {
      const reply = await ask({ op: 'click', label });
      if (reply.error) throw new Error(reply.error);
    },
    activate: () => ask({ op: 'activate' }),
    /** Asks show() until `test` holds (20 s at most by default); returns that view. */
    async waitFor(what, test, timeout = 20_000) {
      let seen;
      for (const deadline = Date.now() + timeout; Date.now() < deadline; ) {
        seen = await tray.show();
        if (!seen.error && test(seen)) return seen;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      throw new Error(`the status icon never showed ${what}; last seen ${JSON.stringify(seen)}`);
    },
    async stop() {
      child.stdin.end();
      child.kill();
    },
  };
  return tray;
}

/** The names owned on the bus at `address` that a status icon would take. */
export async function statusItemNames(address) {
  const { stdout } = await promisify(execFile)(
    '/usr/bin/gdbus',
    ['call', '--address', address, '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames'],
    { timeout: 10_000 },
  );
  return stdout.match(/org\.kde\.StatusNotifierItem-[\w-]+/g) ?? [];
}
