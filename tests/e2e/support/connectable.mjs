// A dev host that can connect: the stand-in controller, cores that check
// configurations, loopback connectivity-check endpoints and a stored
// subscription whose selected server is the Hysteria2 one.
import { mkdir, mkdtemp, rm, symlink, unlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDevHost } from './devhost.mjs';
import { storedSubscription, writeStoredSubscription } from './fixtures.mjs';

const FAKE_CORE = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures', 'cores', 'fake_core.py');

/** A dev host whose connectivity checks go to `endpoints`, with cores that check configurations. */
export async function connectableHost(provider, endpoints) {
  const systemRoot = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-root-'));
  await mkdir(path.join(systemRoot, 'Applications', 'Google Chrome.app'), { recursive: true });
  const host = await startDevHost({ connectivity_endpoints: endpoints, ca_file: provider.caFile, system_root: systemRoot });
  const macos = path.join(host.root, 'resources', 'resources', 'macos');
  for (const core of ['xray', 'sing-box']) {
    await unlink(path.join(macos, core));
    await symlink(FAKE_CORE, path.join(macos, core));
  }
  // The Finnish Hysteria2 server: its sessions run on sing-box in every mode.
  await writeStoredSubscription(host.dataDir, storedSubscription({ url: 'https://localhost:1/sub', selected: 'server-3' }));
  const runtime = path.join(host.root, 'local', 'runtime');
  await mkdir(runtime, { recursive: true, mode: 0o700 });
  return {
    host,
    runtime,
    // Slows the core's check and the controller's stop down, so that the page's
    // in-between states can be seen.
    async slow() {
      await writeFile(path.join(runtime, 'fake-core.json'), JSON.stringify({ check: { 'sing-box': { sleep: 1.5 } } }));
      await writeFile(
        path.join(runtime, 'fake-controller.json'),
        JSON.stringify({ responses: { stop: { text: 'ok\n', delay: 1.5 } } }),
      );
    },
    async stop() {
      await host.stop();
      await rm(systemRoot, { recursive: true, force: true });
    },
  };
}
