// start_vpn and stop_vpn through the real client (the dev host) and the
// shipped controller script on a fake Mac (tests/e2e/support/mac.mjs): every
// routing word with the right core and document, pid files, interface and
// DNS; a failed start; the client SIGKILLed while connected.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { access, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { startDevHost } from '../../e2e/support/devhost.mjs';
import { startProvider } from '../../e2e/support/provider.mjs';

const UUID = 'b831381d-6324-4d53-ad4f-8cda48b30811';
// Addresses, not names: the bridge resolves the server's host, and tests reach no name server.
const LINKS = [
  `vless://${UUID}@127.0.0.1:443?security=reality&sni=www.example.com&pbk=PUBKEY&sid=ab12#Reality`,
  `vless://${UUID}@127.0.0.1:8443?security=tls&type=xhttp&sni=cdn.example.net#XHTTP`,
  'hy2://secret@127.0.0.1:8443/?sni=hy.example.net#Hy',
].join('\n');
const FAKE_MACOS = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures', 'macos', 'fake_macos.py');
// The network service the controller publishes the tunnel as.
const TUNNEL_SERVICE = '5F0C3A52-7E1B-4D6A-9B8E-3C2D1A0F9E47';
const STATE_FILES = ['macos-selected-apps.pid', 'macos-xray-bridge.pid', 'macos-dns-state', 'windows-vpn.pid', 'windows-xray-bridge.pid'];
const SAFARI = ['/Applications/Safari.app'];

// server, mode, targets -> routing word, pid files, interface, tunnel DNS, core runs (kind file)
const CASES = [
  ['Reality', 'system', [], 'system', ['windows-vpn.pid'], 'utun20', '172.20.0.2', ['xray-system macos-xray-system.json']],
  ['Hy', 'system', [], 'system-singbox', ['macos-selected-apps.pid'], 'utun9', '172.19.0.2', ['sing-box macos-sing-box-selected.json']],
  ['Hy', 'selected', SAFARI, 'selected', ['macos-selected-apps.pid'], 'utun9', '172.19.0.2', ['sing-box macos-sing-box-selected.json']],
  ['Reality', 'bypass', SAFARI, 'bypass', ['macos-selected-apps.pid'], 'utun9', '172.19.0.2', ['sing-box macos-sing-box-selected.json']],
  ['XHTTP', 'selected', SAFARI, 'selected-xhttp', ['macos-selected-apps.pid', 'macos-xray-bridge.pid'], 'utun9', '172.19.0.2',
    ['sing-box macos-sing-box-selected.json', 'xray-bridge macos-xray-bridge.json']],
  ['XHTTP', 'bypass', SAFARI, 'bypass-xhttp', ['macos-selected-apps.pid', 'macos-xray-bridge.pid'], 'utun9', '172.19.0.2',
    ['sing-box macos-sing-box-selected.json', 'xray-bridge macos-xray-bridge.json']],
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function exists(file) {
  try {
    await access(file);
    return true;
  } catch {
    return false;
  }
}

async function until(condition, limitMs = 10_000) {
  for (const deadline = Date.now() + limitMs; Date.now() < deadline; await sleep(50)) if (await condition()) return true;
  return condition();
}

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

class Mac {
  constructor(host) {
    this.host = host;
    this.runtime = path.join(host.root, 'local', 'runtime');
    this.macos = path.join(host.root, 'resources', 'resources', 'macos');
    this.fake = path.join(host.root, 'mac', 'fake-macos');
  }

  async store() {
    return JSON.parse(await readFile(path.join(this.fake, 'dynamic-store.json'), 'utf8'));
  }

  /** The resolver the fake Mac's configd would hand the system: { service, servers }. */
  async resolver() {
    const { stdout } = await promisify(execFile)('/usr/bin/python3', [FAKE_MACOS, 'resolver', path.dirname(this.fake)]);
    return JSON.parse(stdout);
  }

  async runs() {
    const text = await readFile(path.join(this.macos, 'fake-core-runs.log'), 'utf8').catch(() => '');
    return text.split('\n').filter((line) => line.includes('"tunnel"')).map((line) => JSON.parse(line));
  }

  async runningCores() {
    return (await this.runs()).filter((run) => running(run.pid));
  }

  async stateFiles() {
    const found = [];
    for (const name of STATE_FILES) if (await exists(path.join(this.runtime, name))) found.push(name);
    return found.sort();
  }

  async interfaceUp(name) {
    const marker = path.join(this.fake, 'interfaces', name);
    const pid = Number(await readFile(marker, 'utf8').catch(() => '0'));
    return pid > 0 && running(pid);
  }
}

describe('connecting through the shipped controller script', () => {
  let provider;
  let host;
  let mac;
  let systemRoot;
  let original;
  const ids = {};

  before(async () => {
    provider = await startProvider();
    await provider.serve('sub.txt', LINKS);
    systemRoot = await mkdtemp(path.join(tmpdir(), 'tovalk-controller-root-'));
    await mkdir(path.join(systemRoot, 'Applications', 'Safari.app'), { recursive: true });
    host = await startDevHost({
      connectivity_endpoints: [provider.statusUrl(204), provider.statusUrl(204)],
      ca_file: provider.caFile,
      system_root: systemRoot,
    });
    mac = new Mac(host);
    original = await mac.store();
    const imported = await host.call('import_subscription', { subscriptionUrl: provider.url('sub.txt') });
    assert.equal(imported.status, 200, JSON.stringify(imported.body));
    for (const server of imported.body.servers) ids[server.name] = server.id;
  });

  after(async () => {
    await host?.stop();
    await provider?.stop();
    if (systemRoot) await rm(systemRoot, { recursive: true, force: true });
  });

  for (const [server, mode, targets, word, pidFiles, tun, dns, cores] of CASES) {
    it(`${server} in mode "${mode}" runs as "${word}"`, async () => {
      const before = (await mac.runs()).length;
      assert.equal((await host.call('select_server', { serverId: ids[server] })).status, 200);
      const asked = Date.now();
      const started = await host.call('start_vpn', { mode, selectedPaths: targets });
      // The answer carries when the tunnel core started: after the command was sent, not in the future.
      const { connected_since: since, ...answer } = started.body ?? {};
      assert.deepEqual({ status: started.status, body: answer }, { status: 200, body: { connected: true, message: 'Подключено' } });
      assert.ok(since >= asked - 1000 && since <= Date.now(), `connected_since ${since} within the start`);

      assert.equal(await readFile(path.join(mac.runtime, 'macos-routing-mode'), 'utf8'), `${word}\n`);
      const runs = (await mac.runs()).slice(before);
      assert.deepEqual(runs.map((run) => `${run.kind} ${run.file}`).sort(), cores);
      assert.deepEqual(await mac.stateFiles(), [...pidFiles, 'macos-dns-state'].sort());
      assert.ok(await mac.interfaceUp(tun), `${tun} is up`);
      // The tunnel is the system's primary service and its resolver the system's…
      assert.deepEqual(await mac.resolver(), { service: TUNNEL_SERVICE, servers: [dns] });
      // …while no service's own settings were written.
      const published = Object.fromEntries(Object.entries(await mac.store()).filter(([key]) => !key.includes(TUNNEL_SERVICE)));
      assert.deepEqual(published, original);

      const stopped = await host.call('stop_vpn');
      assert.deepEqual(stopped, { status: 200, body: { connected: false, message: 'Не подключено' } });
      assert.deepEqual(await mac.stateFiles(), []);
      assert.equal(await mac.interfaceUp(tun), false);
      assert.deepEqual(await mac.runningCores(), []);
      // …and after, everything exactly as before.
      assert.deepEqual(await mac.store(), original);
    });
  }

  it('answers a core that fails to start with its stage, leaving nothing behind', async () => {
    const steering = path.join(mac.macos, 'fake-tunnel.json');
    const current = JSON.parse(await readFile(steering, 'utf8'));
    await writeFile(steering, JSON.stringify({ ...current, modes: { 'sing-box': 'fail' } }));
    assert.equal((await host.call('select_server', { serverId: ids.Hy })).status, 200);
    const answer = await host.call('start_vpn', { mode: 'selected', selectedPaths: SAFARI });
    assert.equal(answer.status, 400);
    assert.match(answer.body, /^Ядро sing-box завершилось при запуске, не подняв туннель\./);
    assert.deepEqual(await mac.stateFiles(), []);
    assert.deepEqual(await mac.runningCores(), []);
    assert.deepEqual(await mac.store(), original);
    await writeFile(steering, JSON.stringify(current));
  });

  it('takes the tunnel down when the client is killed while connected', async () => {
    assert.equal((await host.call('select_server', { serverId: ids.XHTTP })).status, 200);
    const started = await host.call('start_vpn', { mode: 'bypass', selectedPaths: SAFARI });
    assert.equal(started.body.connected, true, JSON.stringify(started.body));
    assert.equal((await mac.runningCores()).length, 2);
    process.kill(host.pid, 'SIGKILL');
    await host.exited;
    assert.ok(await until(async () => !(await exists(path.join(mac.runtime, 'macos-controller.ready')))), 'the controller ended');
    assert.ok(await until(async () => (await mac.runningCores()).length === 0), 'the cores ended');
    assert.deepEqual(await mac.stateFiles(), []);
    assert.deepEqual(await mac.store(), original);
  });
});
