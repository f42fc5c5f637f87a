// `make demo`: starts the demo world (world.mjs) and the application in it,
// the window when there is a display and the dev host otherwise, prints what
// can be done with it, and takes the whole world down when the application
// ends or on Ctrl+C.
//
// Usage: node scripts/demo/run.mjs PATH/TO/tovalk-vpn
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { realCoresDir } from '../../tests/fixtures/real_servers/real_servers.mjs';
import { startWorld } from './world.mjs';

const binary = process.argv[2] && path.resolve(process.argv[2]);
if (!binary) {
  console.error('usage: node scripts/demo/run.mjs PATH/TO/tovalk-vpn');
  process.exit(64);
}

const begun = performance.now();
const window = Boolean(process.env.DISPLAY || process.env.WAYLAND_DISPLAY);
// With TOVALK_REAL_CORES the world's servers are real Xray and sing-box
// servers and the node checks run the real probe cores.
const realCores = realCoresDir();
const world = await startWorld({ binary, realCores });

let stopping;
function stop(code) {
  stopping ??= world.stop().then(() => process.exit(code));
  return stopping;
}
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => stop(0));

let application;
try {
  application = await world.startApplication({
    window,
    onOutput: (line) => console.log(`  | ${line}`),
    onUrl: (url) => {
      if (application) console.log(`\nThe application restarted after the update. Open: ${url}\n`);
    },
  });
} catch (error) {
  console.error(`The demo did not start: ${error.message}`);
  await stop(1);
}

// Whether this desktop has a tray (a StatusNotifierWatcher on the session
// bus): the application's status icon shows there.
async function desktopHasTray() {
  try {
    const { stdout } = await promisify(execFile)(
      'gdbus',
      ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.kde.StatusNotifierWatcher'],
      { timeout: 5_000 },
    );
    return stdout.includes('true');
  } catch {
    return false;
  }
}
const trayLine = (await desktopHasTray())
  ? 'The status icon is in the desktop\'s tray: its menu connects, disconnects, opens the window and quits.'
  : 'This desktop has no tray (no StatusNotifierWatcher on the session bus): no status icon.';

const seconds = ((performance.now() - begun) / 1000).toFixed(1);
console.log(`
Tovalk VPN demo (world folder ${world.root}, removed on exit)
${window ? 'The window is opening.' : `Open in a browser:\n  ${application.url}`}
  (ready ${seconds} s after start)
${realCores ? `Servers: real Xray and sing-box servers on loopback (cores of ${realCores}).` : 'Servers: stand-ins (set TOVALK_REAL_CORES to a folder with the real xray and sing-box for real ones).'}
${trayLine}

Subscription link to import (also offered by the deep link below):
  ${world.subscriptionUrl}
Send a deep link to the running demo:
  ${world.deepLinkCommand}
Make the connectivity checks fail (the connected state degrades within a minute):
  ${world.degradeCommand}
Make them answer again:
  ${world.recoverCommand}
An update to ${world.nextVersion} is offered in the updates panel; installing it restarts into this build.

Ctrl+C stops the demo.`);

const ended = await application.exited;
console.log(`The application ended (${ended.code ?? ended.signal}); stopping the demo world.`);
await stop(0);
