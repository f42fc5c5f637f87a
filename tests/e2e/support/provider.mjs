// A subscription provider on loopback HTTPS: the shared test web server of
// tests/fixtures/https, with a throw-away certificate authority that the
// application is told to trust through its development profile.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const SERVER = path.join(here, '..', '..', 'fixtures', 'https', 'server.py');

/** `parent` is the folder the server's own folder is made in (the system's temporary folder by default). */
export async function startProvider({ parent = tmpdir() } = {}) {
  const workdir = await mkdtemp(path.join(parent, 'tovalk-e2e-provider-'));
  const child = spawn('/usr/bin/python3', [SERVER, workdir], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const ports = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line)));
    exited.then(() => reject(new Error('the test web server ended before it listened')));
  });
  return {
    workdir,
    caFile: path.join(workdir, 'ca.pem'),
    /** A link the application accepts: "localhost", because literal loopback addresses are refused. */
    url: (name) => `https://localhost:${ports.https}/files/${name}`,
    /** The same file, sent in 256 KiB pieces 50 ms apart. */
    slowUrl: (name) => `https://localhost:${ports.https}/slow/${name}`,
    statusUrl: (status) => `https://localhost:${ports.https}/status/${status}`,
    /** A connectivity check that answers 204, or 503 while a file "offline" lies in `workdir`. */
    connectivityUrl: () => `https://localhost:${ports.https}/generate_204`,
    /** `headers` ({ name: value }) go out with every answer for the file. */
    async serve(name, body, headers = null) {
      await writeFile(path.join(workdir, 'files', name), body);
      if (headers) {
        const lines = Object.entries(headers).map(([header, value]) => `${header}: ${value}\n`);
        await writeFile(path.join(workdir, 'headers', name), lines.join(''));
      }
    },
    /** How often a path was asked for. */
    async requests(pathName) {
      const log = await readFile(path.join(workdir, 'requests.log'), 'utf8').catch(() => '');
      return log.split('\n').filter((line) => line === pathName).length;
    },
    async stop() {
      child.kill('SIGTERM');
      await exited;
      await rm(workdir, { recursive: true, force: true });
    },
  };
}
