// Debian's Chromium driven by playwright-core, with a fresh profile per run.
// No browser is ever downloaded: the executable is the system one.
import { mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ENGINE } from './engine.mjs';
import { launchWebKit } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// playwright-core is a development dependency of the page project.
const requireFromUi = createRequire(path.join(here, '..', '..', '..', 'ui', 'package.json'));
const { chromium } = requireFromUi('playwright-core');

export const CHROMIUM = process.env.TOVALK_CHROMIUM ?? '/usr/bin/chromium';

const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Starts a headless browser with its own empty profile folder, in the light or
 * the dark appearance (`colorScheme`). `env` is added to the environment of
 * the application's window in the WebKit runs.
 * Returns { context, close } where close() also removes the profile.
 * In the WebKit runs (TOVALK_ENGINE=webkit) the pages are the application's
 * own window instead, driven by WebKitWebDriver (webdriver.mjs).
 */
export async function launchBrowser({ width = 1060, height = 780, colorScheme = 'light', env = {} } = {}) {
  if (ENGINE === 'webkit') return launchWebKit({ width, height, colorScheme, env });
  const profile = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: { width, height },
    locale: 'ru-RU',
    colorScheme,
  });
  // A flow step either happens at once or is broken; half a minute of waiting helps nobody.
  context.setDefaultTimeout(10_000);
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
