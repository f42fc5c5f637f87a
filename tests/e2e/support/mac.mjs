// The shipped controller script on a fake Mac: tests/fixtures/macos/make_root.py
// lays out a folder of macOS program stand-ins (scutil with a dynamic store,
// ifconfig and netstat that list the fake cores' TUN interfaces, ...) and
// installs the real resources/macos/macos-vpn.sh beside the fake cores, its
// tools-folder line pointing there. The stand-in prompt (fixtures/osascript)
// runs it without privileges.
import { execFile } from 'node:child_process';
import { access, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');

/**
 * Makes `root`/mac (the fake machine) and `root`/resources (what the
 * application resolves "resources/macos/..." against). Returns the profile's
 * resource_dir and the tools that must see the same machine, and steer() for
 * the fake cores' tunnel mode (see tests/fixtures/cores/tunnel_mode.py).
 */
export async function installController(root) {
  const mac = path.join(root, 'mac');
  const resourceDir = path.join(root, 'resources');
  await promisify(execFile)('/usr/bin/python3', [path.join(FIXTURES, 'macos', 'make_root.py'), mac, resourceDir]);
  const steering = path.join(resourceDir, 'resources', 'macos', 'fake-tunnel.json');
  return {
    mac,
    resourceDir,
    macos: path.dirname(steering),
    tools: {
      osascript: path.join(FIXTURES, 'osascript'),
      ifconfig: path.join(mac, 'sbin', 'ifconfig'),
      netstat: path.join(mac, 'usr', 'sbin', 'netstat'),
    },
    /** Merges `values` into the fake cores' tunnel steering. */
    async steer(values) {
      const current = JSON.parse(await readFile(steering, 'utf8'));
      await writeFile(steering, JSON.stringify({ ...current, ...values }));
    },
  };
}

/**
 * Waits (10 s at most) until the controller serving the installation in
 * `root` has taken its session down and ended after its client did, so that
 * its folder is not removed under it. It removes its ready file last.
 */
export async function controllerEnded(root) {
  const ready = path.join(root, 'local', 'runtime', 'macos-controller.ready');
  for (const deadline = Date.now() + 10_000; Date.now() < deadline; ) {
    try {
      await access(ready);
    } catch {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
