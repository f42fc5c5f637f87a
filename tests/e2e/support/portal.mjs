// A private D-Bus session bus with a stand-in settings portal on it
// (tests/fixtures/portal/fake_portal.py), for the window's reading of the
// desktop's light/dark choice. Nothing here touches the machine's own buses.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');

// The first line `child` prints, within ten seconds.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing within 10 s`)), 10_000);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end));
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code}) before it was ready`));
    });
  });
}

/**
 * Starts a private session bus of its own (a dbus-daemon with a configuration
 * in a new temporary folder). Returns { address, stop() }.
 */
export async function startBus() {
  const folder = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-bus-'));
  const config = path.join(folder, 'bus.conf');
  await writeFile(
    config,
    `<busconfig><type>session</type><listen>unix:dir=${folder}</listen><auth>EXTERNAL</auth>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n',
  );
  const daemon = spawn('/usr/bin/dbus-daemon', [`--config-file=${config}`, '--print-address=1', '--nofork'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const stop = async () => {
    daemon.kill();
    await rm(folder, { recursive: true, force: true });
  };
  try {
    return { address: await firstLine(daemon, 'dbus-daemon'), stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

/**
 * Starts `program` with `args` and waits for it to print "ready".
 * Returns the child, its standard input and output kept as pipes.
 */
export async function startReadyChild(program, args, what) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    const ready = await firstLine(child, what);
    if (ready !== 'ready') throw new Error(`${what} said ${ready}`);
    return child;
  } catch (error) {
    child.kill();
    throw error;
  }
}

/**
 * Starts a bus and a portal whose "color-scheme" is `scheme` (0 no
 * preference, 1 dark, 2 light). Returns { address, set(scheme), stop() };
 * set() changes the setting and signals it as the portal does.
 */
export async function startPortal(scheme) {
  const bus = await startBus();
  let portal;
  try {
    portal = await startReadyChild(
      path.join(FIXTURES, 'portal', 'fake_portal.py'),
      [bus.address, String(scheme)],
      'the stand-in portal',
    );
  } catch (error) {
    await bus.stop();
    throw error;
  }
  return {
    address: bus.address,
    set: (value) => portal.stdin.write(`${value}\n`),
    async stop() {
      portal.stdin.end();
      portal.kill();
      await bus.stop();
    },
  };
}
