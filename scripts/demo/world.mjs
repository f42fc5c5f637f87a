// The demo world: everything the application talks to on a Mac, made of the
// test fakes and loopback servers under tests/, in one temporary folder.
// `make demo` (run.mjs) and the browser flow tests/e2e/flows/demo.test.mjs
// both start it through startWorld, so the demo cannot rot unnoticed.
//
// What is real: the application, its page, its core and every check it makes.
// What is fake: the subscription provider (loopback HTTPS with a certificate
// made at start), the Mac under the shipped controller script (its tools
// folder points at stand-ins of scutil, ifconfig, netstat and the resolver
// flush; the administrator prompt runs it without privileges), the proxy
// cores (stand-ins that keep their file contracts, make their TUN interface
// in the fake interface list and tunnel only to loopback), the macOS
// programs ps/id/lsof (recorded outputs), the connectivity
// checks (loopback, switchable) and the update channel (a package signed at
// start with a fresh Minisign key that installs into a demo bundle and
// restarts into this same build). Nothing leaves loopback and nothing is
// written outside the world's folder: the web view's own folders are moved
// there too.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmod, mkdir, mkdtemp, readFile, rename, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { fakeProcessTools } from '../../tests/e2e/support/devhost.mjs';
import { controllerEnded, installController } from '../../tests/e2e/support/mac.mjs';
import { shareLinks } from '../../tests/e2e/support/fixtures.mjs';
import { startProvider } from '../../tests/e2e/support/provider.mjs';
import { startRealServers } from '../../tests/fixtures/real_servers/real_servers.mjs';

const REPO = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const FIXTURES = path.join(REPO, 'tests', 'fixtures');
const RECORDED = path.join(FIXTURES, 'process_tools', 'recorded');

export const WEB_DOMAIN = 'tovalk.example';

// The fake cores steer their probes by the labels of the server's host name
// (tests/fixtures/cores/run_mode.py): "delay-N" answers after N ms,
// "refuse" and "silent" never carry a check through, "exit" fails to start.
// The links name every server by SERVER_ADDRESS and carry the host as its TLS
// name: names under tovalk.example resolve nowhere, and the application
// resolves an XHTTP server's name itself when it starts the local bridge of
// the per-application modes. A loopback address needs no resolver on any
// machine, so every server connects in every mode, and the page never shows
// a server's address.
export const SERVER_ADDRESS = '127.0.0.1';
export const SUBSCRIPTION = [
  { name: '🇳🇱 Нидерланды · Амстердам', kind: 'reality', host: 'nl-ams.delay-40.edge.tovalk.example' },
  { name: '🇩🇪 Германия · Франкфурт', kind: 'reality-xhttp', host: 'de-fra.delay-55.edge.tovalk.example' },
  { name: '🇫🇮 Финляндия · Хельсинки', kind: 'hy2', host: 'fi-hel.delay-35.edge.tovalk.example' },
  { name: '🇸🇪 Швеция · Стокгольм', kind: 'xhttp', host: 'se-sto.delay-70.edge.tovalk.example' },
  { name: '🇵🇱 Польша · Варшава', kind: 'reality', host: 'pl-waw.delay-60.edge.tovalk.example' },
  { name: '🇱🇻 Латвия · Рига', kind: 'hy2', host: 'lv-rix.delay-45.edge.tovalk.example' },
  { name: '🇹🇷 Турция · Стамбул', kind: 'reality-xhttp', host: 'tr-ist.delay-1400.edge.tovalk.example' },
  { name: '🇺🇸 США · Нью-Йорк', kind: 'xhttp', host: 'us-nyc.delay-900.edge.tovalk.example' },
  { name: '🇯🇵 Япония · Токио', kind: 'reality', host: 'jp-tyo.silent.edge.tovalk.example' },
  { name: '🇬🇧 Великобритания · Лондон', kind: 'hy2', host: 'gb-lon.refuse.edge.tovalk.example' },
  { name: '🇰🇿 Казахстан · Алматы', kind: 'reality-xhttp', host: 'kz-ala.exit.edge.tovalk.example' },
  { name: 'YouTube без рекламы', kind: 'reality', host: 'yt.delay-120.edge.tovalk.example' },
];

/** What the web site's deep link offers: a family plan of its own. */
export const OFFERED = [
  { name: '🇪🇪 Эстония · Таллин', kind: 'reality', host: 'ee-tll.delay-50.family.tovalk.example' },
  { name: '🇨🇭 Швейцария · Цюрих', kind: 'hy2', host: 'ch-zrh.delay-65.family.tovalk.example' },
  { name: '🇸🇬 Сингапур', kind: 'xhttp', host: 'sg.delay-180.family.tovalk.example' },
];

// Folders that the recorded ps listing names and the routing rules look up
// under the profile's system root.
const SYSTEM_TREE = {
  folders: [
    'Applications/Safari.app',
    'Applications/Telegram.app',
    'Applications/Google Chrome.app',
    'Applications/Яндекс Музыка.app',
    'Users/anna/Applications/Zoom.app',
    'System/Applications/Utilities/Terminal.app',
  ],
  programs: ['usr/bin/ssh', 'opt/homebrew/bin/node', 'usr/local/bin/node', 'opt/homebrew/Caskroom/codex/0.46.0/bin/codex'],
};

/**
 * The world's servers as real ones (startRealServers): each entry of the list
 * becomes the share link of the real server of its kind, under its own name;
 * a server that the stand-ins would never carry a check through gets a user
 * id or password the server does not know, and one whose core would not start a port
 * where nothing listens.
 */
function realLinks(servers, entries) {
  let hysteria2 = 0;
  return entries
    .map(({ name, kind, host }) => {
      const real = { reality: 'reality-vision', 'reality-xhttp': 'reality-xhttp', xhttp: 'tls-xhttp' }[kind]
        ?? (hysteria2++ % 2 ? 'hysteria2-obfs' : 'hysteria2');
      let link = servers.links[real].split('#')[0];
      if (/\.(silent|refuse)\./.test(host)) {
        link = link.replace(servers.uuid, '2d9f7c1e-4b3a-4c8d-9e0f-1a2b3c4d5e6f').replace(servers.hysteria2_password, 'wrong');
      }
      if (/\.exit\./.test(host)) link = link.replace(`:${servers.ports[real]}`, `:${servers.closed_port}`);
      return `${link}#${encodeURIComponent(name)}`;
    })
    .join('\n');
}

/**
 * Puts the real cores under the fake Mac's resource folder for the probes
 * only: a probe core reads its document from standard input, and those runs
 * go to the real core, so that node checks reach the real servers. Every
 * other run (the documents' checks, the controller's session cores) goes to
 * the stand-ins, which make the tunnel on the fake Mac (a real one needs
 * root). The stand-ins move to a folder of their own with their steering.
 */
async function probeWithRealCores(macos, coresDir) {
  const standIns = path.join(macos, 'stand-in');
  await mkdir(standIns);
  await symlink(path.join('..', 'fake-tunnel.json'), path.join(standIns, 'fake-tunnel.json'));
  for (const core of ['xray', 'sing-box']) {
    await rename(path.join(macos, core), path.join(standIns, core));
    await executable(
      path.join(macos, core),
      [
        '#!/bin/sh',
        'case "$1 $2 $3" in',
        `'run -config stdin:'|'run -c stdin') exec ${shellWord(path.join(coresDir, core))} "$@" ;;`,
        'esac',
        `exec ${shellWord(path.join(standIns, core))} "$@"`,
        '',
      ].join('\n'),
    );
  }
}

/** Text for a POSIX shell: one word, whatever it holds. */
export function shellWord(text) {
  return `'${text.replaceAll("'", "'\\''")}'`;
}

async function executable(file, text) {
  await writeFile(file, text);
  await chmod(file, 0o755);
}

/** The application's own version, as the build declares it. */
async function buildVersion() {
  const cmake = await readFile(path.join(REPO, 'CMakeLists.txt'), 'utf8');
  const found = /project\(\S+ VERSION (\d+)\.(\d+)\.(\d+)/.exec(cmake);
  if (!found) throw new Error('no project version in CMakeLists.txt');
  return found.slice(1).map(Number);
}


/**
 * id, ps and lsof with the recording of one user's session, and the fake
 * Mac's ifconfig and netstat, which list the cores' tunnel interfaces. The picker's ps listing comes from
 * the recording; asking whether one process still runs ("ps -p PID") goes to
 * this machine's ps, so the controller's liveness is told truly.
 */
async function programs(root, mac) {
  const tools = await fakeProcessTools(root, {
    id: '501\n',
    ps: await readFile(path.join(RECORDED, 'ps-user.txt')),
    lsof: await readFile(path.join(RECORDED, 'lsof-codex.txt')),
  });
  const folder = path.join(root, 'programs');
  await mkdir(folder);
  const ps = path.join(folder, 'ps');
  await executable(ps, `#!/bin/sh\n[ "$1" = -p ] && exec /bin/ps "$@"\nexec ${shellWord(tools.ps)} "$@"\n`);
  // The account and purchase pages: the demo names them instead of opening them.
  const open = path.join(folder, 'open');
  await executable(open, '#!/bin/sh\necho "demo: the browser would open $1" >&2\n');
  return {
    ...tools,
    ps,
    ...mac.tools,
    open,
  };
}

async function systemRoot(root) {
  const system = path.join(root, 'system');
  for (const folder of SYSTEM_TREE.folders) await mkdir(path.join(system, folder), { recursive: true });
  for (const program of SYSTEM_TREE.programs) {
    await mkdir(path.join(system, path.dirname(program)), { recursive: true });
    await executable(path.join(system, program), '#!/bin/sh\n');
  }
  return system;
}

/**
 * The installed demo bundle and an update channel offering the next minor
 * version, whose package is signed with a key made now.
 */
async function updateChannel(root, provider, binary) {
  const [major, minor] = await buildVersion();
  const next = `${major}.${minor + 1}.0`;
  const keys = path.join(root, 'update-keys');
  await mkdir(keys);
  const [pub, key] = [path.join(keys, 'demo.pub'), path.join(keys, 'demo.key')];
  execFileSync('/usr/bin/minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' });

  // The launcher notes its process id, so that the world can stop the
  // application after an update restarted it, and runs this build.
  const pidFile = path.join(root, 'application.pid');
  const launcher = `#!/bin/sh\necho $$ > ${shellWord(pidFile)}\nexec ${shellWord(binary)} "$@"\n`;
  const name = 'Tovalk VPN.app';
  const bundle = path.join(root, 'Applications', name);
  await mkdir(path.join(bundle, 'Contents', 'MacOS'), { recursive: true });
  await writeFile(path.join(bundle, 'Contents', 'version'), 'installed');
  await executable(path.join(bundle, 'Contents', 'MacOS', 'tovalk-vpn'), launcher);

  // The next version is built beside it and released with the release
  // command, as a real release is: package, version-bound signature and
  // manifest. Sixteen MiB that do not compress, sent in pieces of 256 KiB
  // 50 ms apart, let the download's progress be watched for three seconds:
  // the page learns it from a poll a second, and a shorter download (the
  // six MiB this once was took 1.2 s) could end between two polls on a busy
  // machine.
  const built = path.join(root, 'build', name);
  await mkdir(path.join(built, 'Contents', 'MacOS'), { recursive: true });
  await writeFile(path.join(built, 'Contents', 'version'), next);
  await executable(path.join(built, 'Contents', 'MacOS', 'tovalk-vpn'), launcher);
  await writeFile(path.join(built, 'Contents', 'padding'), randomBytes(16 * 1024 * 1024));
  const out = path.join(keys, 'release');
  execFileSync(path.join(REPO, 'scripts', 'release.sh'), [built, next, key, out, provider.slowUrl('package.tar.gz')], {
    stdio: 'ignore',
  });
  await provider.serve('package.tar.gz', await readFile(path.join(out, `tovalk-vpn-${next}.app.tar.gz`)));
  const manifest = JSON.parse(await readFile(path.join(out, 'latest.json'), 'utf8'));
  await provider.serve(
    'latest.json',
    JSON.stringify({ ...manifest, notes: 'Быстрее подключение и новые серверы в Европе.' }),
  );
  return {
    next,
    bundle,
    pidFile,
    launcher: path.join(bundle, 'Contents', 'MacOS', 'tovalk-vpn'),
    updater: { endpoints: [provider.url('latest.json')], pubkey: Buffer.from(await readFile(pub)).toString('base64') },
  };
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Builds the world in `root` (made when missing; a new temporary folder when
 * not given) and starts its servers. `binary` is the tovalk-vpn executable.
 * With `realCores` (the folder of the real xray and sing-box) the servers are
 * real ones on loopback and the node checks run the real probe cores.
 * Returns the folder, the profile, the links and commands to print, the
 * switches of the connectivity checks, startApplication() and stop().
 */
export async function startWorld({ root, binary, realCores = null }) {
  if (!binary) throw new Error('startWorld needs the tovalk-vpn executable');
  binary = path.resolve(binary);
  root ??= await mkdtemp(path.join(tmpdir(), 'tovalk-demo-'));
  await mkdir(root, { recursive: true, mode: 0o700 });
  const provider = await startProvider({ parent: root });
  let servers = null;
  try {
    if (realCores) servers = await startRealServers(realCores, { parent: root });
    const dataDir = path.join(root, 'data');
    const localDataDir = path.join(root, 'local');
    const runtime = path.join(localDataDir, 'runtime');
    await mkdir(dataDir, { mode: 0o700 });
    await mkdir(runtime, { recursive: true, mode: 0o700 });
    // The shipped controller script on a fake Mac, beside the fake cores.
    const mac = await installController(root);

    if (servers) await probeWithRealCores(mac.macos, realCores);
    const links = (entries) =>
      servers ? realLinks(servers, entries) : shareLinks(entries.map((entry) => ({ ...entry, address: SERVER_ADDRESS })));
    // What commercial providers send with every list: traffic used and
    // allowed, the term, and how often to fetch the list again.
    const now = Math.floor(Date.now() / 1000);
    const GIB = 1024 ** 3;
    await provider.serve('subscription.txt', Buffer.from(links(SUBSCRIPTION)).toString('base64'), {
      'Subscription-Userinfo': `upload=${Math.round(0.4 * GIB)}; download=${Math.round(2.62 * GIB)}; total=${10 * GIB}; expire=${now + 73 * 86400}`,
      'Profile-Update-Interval': '12',
    });
    await provider.serve('family.txt', links(OFFERED), {
      'Subscription-Userinfo': `upload=0; download=${Math.round(46.2 * GIB)}; total=${50 * GIB}; expire=${now + 2 * 86400}`,
      'Profile-Update-Interval': '24',
    });
    const updates = await updateChannel(root, provider, binary);

    const profilePath = path.join(root, 'profile.json');
    const connectivity = provider.connectivityUrl();
    await writeFile(
      profilePath,
      `${JSON.stringify(
        {
          data_dir: dataDir,
          local_data_dir: localDataDir,
          resource_dir: mac.resourceDir,
          tools: await programs(root, mac),
          connectivity_endpoints: [connectivity, connectivity],
          updater: updates.updater,
          web_domain: WEB_DOMAIN,
          ca_file: provider.caFile,
          app_bundle: updates.bundle,
          system_root: await systemRoot(root),
        },
        null,
        2,
      )}\n`,
    );

    const offline = path.join(provider.workdir, 'offline');
    const subscriptionUrl = provider.url('subscription.txt');
    const offeredUrl = provider.url('family.txt');
    const deepLink = `tovalkvpn://import?url=${encodeURIComponent(offeredUrl)}`;
    // The web view keeps its storage under the XDG folders: the world's, not the user's.
    const environment = { ...process.env };
    // The real probe cores trust the real TLS servers' authority.
    if (servers) environment.SSL_CERT_FILE = servers.ca;
    for (const [variable, folder] of [['XDG_DATA_HOME', 'share'], ['XDG_CONFIG_HOME', 'config'], ['XDG_CACHE_HOME', 'cache']]) {
      environment[variable] = path.join(root, 'xdg', folder);
      await mkdir(environment[variable], { recursive: true, mode: 0o700 });
    }

    const children = new Set();
    let stopped = false;

    return {
      root,
      profilePath,
      dataDir,
      runtime,
      bundle: updates.bundle,
      nextVersion: updates.next,
      subscriptionUrl,
      offeredUrl,
      deepLink,
      /** One line for a shell that hands the deep link to the running application. */
      deepLinkCommand: `${shellWord(binary)} --dev-profile ${shellWord(profilePath)} ${shellWord(deepLink)}`,
      /** Does what deepLinkCommand does: the second process hands the link over and ends. */
      async sendDeepLink() {
        await promisify(execFile)(binary, ['--dev-profile', profilePath, deepLink], { timeout: 30_000 });
      },
      degradeCommand: `touch ${shellWord(offline)}`,
      recoverCommand: `rm -f ${shellWord(offline)}`,
      /** Makes the connectivity checks fail until recover(). */
      async degrade() {
        await writeFile(offline, '');
      },
      async recover() {
        await rm(offline, { force: true });
      },

      /**
       * Starts the application from the demo bundle: the dev host unless
       * `window`. Every dev-host URL it prints (a new one after an update
       * restarted it) goes to `onUrl`. Resolves with { url, exited } once the
       * first URL is printed, or once the window's process has started.
       * `exited` settles when the application, restarts included, has ended.
       */
      async startApplication({ window = false, onUrl = () => {}, onOutput = () => {} } = {}) {
        const args = window ? ['--dev-profile', profilePath] : ['--dev-host', '--dev-profile', profilePath];
        const child = spawn(updates.launcher, args, { env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
        children.add(child);
        let firstUrl;
        const urls = [];
        const urlWaiters = [];
        createInterface({ input: child.stdout }).on('line', (line) => {
          if (/^http:\/\/127\.0\.0\.1:\d+\/\?token=\S+$/.test(line.trim())) {
            urls.push(line.trim());
            onUrl(line.trim());
            urlWaiters.splice(0).forEach((resolve) => resolve(line.trim()));
          } else onOutput(line);
        });
        createInterface({ input: child.stderr }).on('line', (line) => onOutput(line));
        const started = new Promise((resolve) => child.once('spawn', resolve));
        const childExit = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

        // The application ends for good once the started process and any
        // process an update restarted into are gone.
        const exited = (async () => {
          const result = await childExit;
          for (;;) {
            const pid = Number.parseInt(await readFile(updates.pidFile, 'utf8').catch(() => ''), 10);
            if (!(pid > 0) || pid === child.pid || !alive(pid)) return result;
            while (alive(pid) && !stopped) await sleep(200);
            if (stopped) return result;
          }
        })();

        if (window) {
          await started;
        } else {
          firstUrl = await new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error('no URL from the dev host within 60 s')), 60_000);
            urlWaiters.push((url) => {
              clearTimeout(timer);
              resolve(url);
            });
            childExit.then(({ code, signal }) => {
              if (urls.length > 0) return;
              clearTimeout(timer);
              reject(new Error(`the application ended before printing its URL (${code ?? signal})`));
            });
          });
        }
        return {
          url: firstUrl,
          exited,
          /** The next URL printed from now on: the restarted application's. */
          nextUrl: (timeoutMs) =>
            new Promise((resolve, reject) => {
              const timer = setTimeout(() => reject(new Error(`no new URL within ${timeoutMs} ms`)), timeoutMs);
              urlWaiters.push((url) => {
                clearTimeout(timer);
                resolve(url);
              });
            }),
        };
      },

      /** Ends the application (restarts included) and the servers, and removes the folder. */
      async stop() {
        if (stopped) return;
        stopped = true;
        const pids = new Set([...children].filter((c) => c.exitCode === null && c.signalCode === null).map((c) => c.pid));
        const noted = Number.parseInt(await readFile(updates.pidFile, 'utf8').catch(() => ''), 10);
        if (noted > 0) pids.add(noted);
        for (const pid of pids) if (alive(pid)) process.kill(pid, 'SIGTERM');
        for (const deadline = Date.now() + 10_000; [...pids].some(alive) && Date.now() < deadline; ) await sleep(100);
        for (const pid of pids) if (alive(pid)) process.kill(pid, 'SIGKILL');
        // The controller takes its session down once its client has gone.
        await controllerEnded(root);
        await provider.stop();
        await servers?.stop();
        await rm(root, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await provider.stop();
    await servers?.stop();
    await rm(root, { recursive: true, force: true });
    throw error;
  }
}
