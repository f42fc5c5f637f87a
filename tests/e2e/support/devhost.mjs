// Starts the real application as a dev host on loopback with a throw-away
// profile, and hands back the one URL it prints.
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { ENGINE } from './engine.mjs';
import { controllerEnded, installController } from './mac.mjs';
import { windowHost } from './webdriver.mjs';

export function applicationBinary() {
  const binary = process.env.TOVALK_BIN;
  if (!binary) throw new Error('TOVALK_BIN must name the tovalk-vpn executable');
  return binary;
}

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');

/**
 * The bundle's resources as the application looks for them: the shipped
 * controller script on a fake Mac with the fake cores (support/mac.mjs),
 * reached through the stand-in prompt. Status reads report the VPN as off
 * until a flow connects.
 */
async function fakeResources(root) {
  const { resourceDir, tools } = await installController(root);
  return { resource_dir: resourceDir, tools };
}

/**
 * The fake id, ps and lsof (fixtures/process_tools) linked into a folder of
 * their own, where `outputs` puts what each prints: keys "id", "ps", "lsof"
 * or "lsof-PID". Without outputs id prints nothing, so the catalogue of
 * running applications answers with its error whatever runs on this machine.
 * The fake ps only stands in when its output is given: the controller client
 * asks the real one whether the controller process still runs.
 */
export async function fakeProcessTools(root, outputs = {}) {
  const folder = path.join(root, 'process-tools');
  await mkdir(folder);
  const tools = {};
  for (const tool of ['id', 'lsof', ...('ps' in outputs ? ['ps'] : [])]) {
    tools[tool] = path.join(folder, tool);
    await symlink(path.join(FIXTURES, 'process_tools', tool), tools[tool]);
  }
  for (const [program, text] of Object.entries(outputs)) await writeFile(path.join(folder, `${program}.out`), text);
  return tools;
}

/**
 * A throw-away installation: data folders in a new temporary folder, the test
 * controller and fake process tools, and a development profile naming them.
 */
export async function prepareInstallation(profile = {}, { processOutputs } = {}) {
  const root = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-'));
  const dataDir = path.join(root, 'data');
  const localDataDir = path.join(root, 'local');
  await mkdir(dataDir, { mode: 0o700 });
  await mkdir(localDataDir, { mode: 0o700 });
  const profilePath = path.join(root, 'profile.json');
  const resources = await fakeResources(root);
  resources.tools = { ...resources.tools, ...(await fakeProcessTools(root, processOutputs)) };
  await writeFile(
    profilePath,
    JSON.stringify({
      data_dir: dataDir,
      local_data_dir: localDataDir,
      // No update channel unless a flow brings its own: the page checks for
      // updates by itself a few seconds after it opens, and a test must never
      // reach the shipped endpoints.
      updater: { endpoints: [], pubkey: '' },
      ...resources,
      ...profile,
      tools: { ...resources.tools, ...profile.tools },
    }),
  );
  return { root, dataDir, profilePath };
}

/**
 * Starts `tovalk-vpn --dev-host` on a new installation (prepareInstallation).
 * `profile` adds keys to the development profile;
 * `processOutputs` steers the fake id, ps and lsof (see fakeProcessTools).
 * Returns { url, token, root, dataDir, profilePath, call(command, args), stop() }.
 *
 * In the WebKit runs (TOVALK_ENGINE=webkit) nothing starts here: the same
 * installation is prepared, and page.goto(host.url) starts the window with
 * it (see windowHost in webdriver.mjs).
 */
export async function startDevHost(profile = {}, options = {}) {
  const { root, dataDir, profilePath } = await prepareInstallation(profile, options);
  if (ENGINE === 'webkit') return windowHost(applicationBinary(), { root, dataDir, profilePath });

  const child = spawn(applicationBinary(), ['--dev-host', '--dev-profile', profilePath], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`no URL from the dev host within 30 s\n${stderr}`)), 30_000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the dev host ended before printing its URL (${code ?? signal})\n${stderr}`));
    });
  });
  if (!/^http:\/\/127\.0\.0\.1:\d+\/\?token=\S+$/.test(url)) {
    child.kill('SIGTERM');
    throw new Error(`unexpected first line from the dev host: ${url}`);
  }
  const parsed = new URL(url);
  const token = parsed.searchParams.get('token');

  return {
    url,
    token,
    root,
    dataDir,
    /** The development profile, for a second process of the same installation. */
    profilePath,
    pid: child.pid,
    /** Calls a command directly, the way the page does. */
    async call(command, args = {}) {
      const response = await fetch(new URL(`/ipc/${command}`, parsed), {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return { status: response.status, body: await response.json() };
    },
    /** Settles with { code, signal } once the process has ended by itself or been stopped. */
    exited,
    /** What the process has written to its standard error so far. */
    output: async () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const result = await exited;
      await controllerEnded(root);
      await rm(root, { recursive: true, force: true });
      return result;
    },
  };
}

/** Whether the application already offers a command (an unknown one answers 404). */
export async function hasCommand(host, command) {
  const { status } = await host.call(command, {});
  return status !== 404;
}

/** Runs the application once more with `args`; resolves with its exit code. */
export function secondProcess(args) {
  const child = spawn(applicationBinary(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the second process did not end within 30 s\n${output}`));
    }, 30_000);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code: code ?? signal, output });
    });
  });
}
