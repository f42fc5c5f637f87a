// A dev host that can connect: the controller script on a fake Mac with the
// fake cores (support/mac.mjs), loopback connectivity-check endpoints and a
// stored subscription whose selected server is the Hysteria2 one.
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDevHost } from './devhost.mjs';
import { storedSubscription, writeStoredSubscription } from './fixtures.mjs';

/**
 * A dev host whose connectivity checks go to `endpoints`, with cores that
 * check configurations; `profile` adds keys to its development profile.
 */
export async function connectableHost(provider, endpoints, profile = {}) {
  const systemRoot = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-root-'));
  await mkdir(path.join(systemRoot, 'Applications', 'Google Chrome.app'), { recursive: true });
  const host = await startDevHost({ connectivity_endpoints: endpoints, ca_file: provider.caFile, system_root: systemRoot, ...profile });
  const macos = path.join(host.root, 'resources', 'resources', 'macos');
  // The Finnish Hysteria2 server: its sessions run on sing-box in every mode.
  await writeStoredSubscription(host.dataDir, storedSubscription({ url: 'https://localhost:1/sub', selected: 'server-3' }));
  const runtime = path.join(host.root, 'local', 'runtime');
  await mkdir(runtime, { recursive: true, mode: 0o700 });
  return {
    host,
    runtime,
    // Slows the core's check and its end on "stop" down, so that the page's
    // in-between states can be seen.
    async slow() {
      await writeFile(path.join(runtime, 'fake-core.json'), JSON.stringify({ check: { 'sing-box': { sleep: 1.5 } } }));
      const steering = path.join(macos, 'fake-tunnel.json');
      const current = JSON.parse(await readFile(steering, 'utf8'));
      await writeFile(steering, JSON.stringify({ ...current, term_delay: 1.5 }));
    },
    async stop() {
      await host.stop();
      await rm(systemRoot, { recursive: true, force: true });
    },
  };
}
