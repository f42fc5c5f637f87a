// The product's own window (GTK, WebKitGTK) driven by WebKitWebDriver under
// a virtual X server, behind the same small part of Playwright's API that
// the flows use against Chromium. Elements are found by Playwright's own
// selector engine (playwright-core's injected script, put into the page), so
// getByRole, getByText and the rest match exactly what they match in
// Chromium; clicks and keys go through WebDriver as real input events.
//
// A flow never imports this file: it calls launchBrowser() (browser.mjs) and
// startDevHost() (devhost.mjs), which hand out the WebKit side when
// TOVALK_ENGINE=webkit. What the WebKit page offers:
//
//   page.goto(host.url)         starts the window with the host's profile (the
//                               window opens the embedded page by itself)
//   page.reload() .title() .content() .evaluate(fn | script, arg)
//   page.waitForFunction(fn, arg, { timeout }) .screenshot({ path })
//   page.getAttribute(selector, name) .keyboard.press('Escape' | 'Shift+Tab' …) .keyboard.type(text)
//   page.request.get(url)       → { status(), text() }, fetched by the page
//   page.locator(css, { hasText }) .getByRole(role, { name, exact, level, pressed, … })
//   page.getByText(text | RegExp, { exact }) .getByLabel(text, { exact })
//   locator: the same four finders, .filter({ hasText }) .first() .last() .nth(i)
//            .waitFor({ state, timeout }) .click() .fill(text) .press(key) .focus()
//            .isVisible() .isEnabled() .isDisabled() .getAttribute(name) .count()
//            .innerText() .textContent() .allInnerTexts() .evaluate(fn, arg) .evaluateAll(fn, arg)
//
// Actions wait (10 s unless a timeout is given) for exactly one visible and
// enabled element, as Playwright's do; more than one match is an error.
import { spawn } from 'node:child_process';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { controllerEnded } from './mac.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DRIVER = process.env.TOVALK_WEBKIT_DRIVER ?? '/usr/bin/WebKitWebDriver';
const XVFB = process.env.TOVALK_XVFB ?? '/usr/bin/Xvfb';
const DEFAULT_TIMEOUT = 10_000;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Playwright's selector engine, as the playwright-core the page project pins ships it. */
let injectedSource;
async function selectorEngineSource() {
  if (injectedSource) return injectedSource;
  const requireFromUi = createRequire(path.join(here, '..', '..', '..', 'ui', 'package.json'));
  const bundle = await readFile(path.join(path.dirname(requireFromUi.resolve('playwright-core/package.json')), 'lib', 'coreBundle.js'), 'utf8');
  const start = bundle.indexOf('src/generated/injectedScriptSource.ts"()');
  const match = start < 0 ? null : /\n\s*source\d* = ('(?:[^'\\\n]|\\.)*');\n/.exec(bundle.slice(start, start + 400_000));
  if (!match) throw new Error('the selector engine was not found in playwright-core');
  const source = new Function(`return ${match[1]};`)();
  const options = { isUnderTest: false, sdkLanguage: 'javascript', frameSeq: 0, testIdAttributeName: 'data-testid', stableRafCount: 1, browserName: 'webkit', isUtilityWorld: false, customEngines: [] };
  injectedSource = `window.__tovalkSelectors = (() => { const module = {}; ${source}\nreturn new (module.exports.InjectedScript())(globalThis, ${JSON.stringify(options)}); })(); return true;`;
  return injectedSource;
}

// The selector text of Playwright's locators (its isomorphic locatorUtils).
function regexForSelector(re) {
  if (re.unicode || re.unicodeSets) return String(re);
  return String(re).replace(/(^|[^\\])(\\\\)*(["'`])/g, '$1$2\\$3').replace(/>>/g, '\\>\\>');
}
const textForSelector = (text, exact) => (typeof text === 'string' ? `${JSON.stringify(text)}${exact ? 's' : 'i'}` : regexForSelector(text));
function attributeForSelector(value, exact) {
  if (typeof value !== 'string') return regexForSelector(value);
  return `"${value.replace(/\\/g, '\\\\').replace(/["]/g, '\\"')}"${exact ? 's' : 'i'}`;
}
function roleSelector(role, options = {}) {
  const props = [];
  for (const [key, name] of [['checked', 'checked'], ['disabled', 'disabled'], ['selected', 'selected'], ['expanded', 'expanded'], ['includeHidden', 'include-hidden'], ['level', 'level']])
    if (options[key] !== undefined) props.push([name, String(options[key])]);
  if (options.name !== undefined) props.push(['name', attributeForSelector(options.name, !!options.exact)]);
  if (options.pressed !== undefined) props.push(['pressed', String(options.pressed)]);
  return `internal:role=${role}${props.map(([n, v]) => `[${n}=${v}]`).join('')}`;
}

const KEYS = {
  Enter: '\uE007', Escape: '\uE00C', Tab: '\uE004', Backspace: '\uE003', Delete: '\uE017', Space: ' ',
  ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015', Home: '\uE011', End: '\uE010',
  PageUp: '\uE00E', PageDown: '\uE00F', Shift: '\uE008', Control: '\uE009', Alt: '\uE00A', Meta: '\uE03D',
};
function keyActions(combo) {
  const keys = combo.split('+').map((key) => KEYS[key] ?? key);
  return [...keys.map((value) => ({ type: 'keyDown', value })), ...keys.reverse().map((value) => ({ type: 'keyUp', value }))];
}

/** A free loopback port (closed again at once, then handed to the driver). */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** A process with a deadline on its start: `ready(child)` resolves once it serves. */
function startProcess(program, args, options) {
  const child = spawn(program, args, options);
  let output = '';
  child.stderr?.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
    },
  };
}

async function startXvfb() {
  const xvfb = startProcess(XVFB, ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display within 10 s\n${xvfb.output()}`)), 10_000);
    let text = '';
    xvfb.child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.exited.then(() => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended before it served\n${xvfb.output()}`));
    });
  });
  return { ...xvfb, display };
}

async function startDriver(display) {
  const port = await freePort();
  const driver = startProcess(DRIVER, [`--port=${port}`, '--host=local'], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, DISPLAY: display, WAYLAND_DISPLAY: '' },
  });
  const base = `http://127.0.0.1:${port}`;
  for (const deadline = Date.now() + 10_000; ; ) {
    const ready = await fetch(`${base}/status`).then((r) => r.json()).then((r) => r.value?.ready, () => false);
    if (ready) break;
    if (driver.child.exitCode !== null || Date.now() > deadline) {
      await driver.stop();
      throw new Error(`WebKitWebDriver did not answer within 10 s\n${driver.output()}`);
    }
    await sleep(100);
  }
  return { ...driver, base };
}

class WebDriverError extends Error {
  constructor(command, value) {
    super(`${command}: ${value.error}: ${value.message}`);
    this.code = value.error;
  }
}

/** One W3C WebDriver session over plain fetch. */
class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const response = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ capabilities: { alwaysMatch: capabilities } }),
      signal: AbortSignal.timeout(60_000),
    });
    const { value } = await response.json();
    if (!response.ok) throw new WebDriverError('new session', value);
    return new Session(base, value.sessionId);
  }

  async send(method, route, body) {
    const response = await fetch(`${this.base}/session/${this.id}${route}`, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(60_000),
    });
    const { value } = await response.json();
    if (!response.ok) throw new WebDriverError(`${method} ${route}`, value);
    return value;
  }

  /** Runs `fn` (a function or its source) in the page with `args`; awaits what it returns. */
  async run(fn, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (${fn}).apply(null, args))
        .then((ok) => done({ ok }), (error) => done({ error: String((error && error.message) || error) }));`;
    const result = await this.send('POST', '/execute/async', { script, args });
    if (result && 'error' in result) throw new Error(result.error);
    return result?.ok;
  }
}

// Runs in the page: the elements a selector matches now.
function query(selector) {
  const engine = window.__tovalkSelectors;
  if (!engine) throw new Error('NO_SELECTOR_ENGINE');
  return engine.querySelectorAll(engine.parseSelector(selector), document);
}

class Locator {
  constructor(page, selector) {
    this.page = page;
    this.selector = selector;
  }

  locator(css, { hasText } = {}) {
    return new Locator(this.page, `${this.selector} >> ${css}`).#withText(hasText);
  }
  getByRole(role, options) {
    return new Locator(this.page, `${this.selector} >> ${roleSelector(role, options)}`);
  }
  getByText(text, { exact } = {}) {
    return new Locator(this.page, `${this.selector} >> internal:text=${textForSelector(text, exact)}`);
  }
  getByLabel(text, { exact } = {}) {
    return new Locator(this.page, `${this.selector} >> internal:label=${textForSelector(text, exact)}`);
  }
  filter({ hasText } = {}) {
    return this.#withText(hasText);
  }
  first() {
    return this.nth(0);
  }
  last() {
    return this.nth(-1);
  }
  nth(index) {
    return new Locator(this.page, `${this.selector} >> nth=${index}`);
  }
  #withText(hasText) {
    return hasText === undefined ? this : new Locator(this.page, `${this.selector} >> internal:has-text=${textForSelector(hasText, false)}`);
  }

  /** Every match with its visibility and whether it is enabled. */
  async #states() {
    return this.page.query(
      `(selector) => (${query})(selector).map((element) => ({
        visible: window.__tovalkSelectors.utils.isElementVisible(element),
        enabled: !window.__tovalkSelectors.elementState(element, 'disabled').matches,
      }))`,
      [this.selector],
    );
  }

  /** Waits until exactly one element matches and `accept(state)` holds. */
  async #single(what, accept, timeout = DEFAULT_TIMEOUT) {
    let last = 'no element';
    for (const deadline = Date.now() + timeout; ; ) {
      const states = await this.#states();
      if (states.length > 1) throw new Error(`${what}: strict mode violation: ${this.selector} matches ${states.length} elements`);
      if (states.length === 1 && accept(states[0])) return;
      last = states.length === 0 ? 'no element' : JSON.stringify(states[0]);
      if (Date.now() > deadline) throw new Error(`${what}: timed out after ${timeout} ms waiting for ${this.selector} (${last})`);
      await sleep(50);
    }
  }

  async #evaluateOne(fn, arg) {
    await this.#single('evaluate', () => true);
    return this.page.query(`(selector, arg) => (${fn})((${query})(selector)[0], arg)`, [this.selector, arg]);
  }

  async waitFor({ state = 'visible', timeout = DEFAULT_TIMEOUT } = {}) {
    for (const deadline = Date.now() + timeout; ; ) {
      const states = await this.#states();
      const done = {
        attached: states.length > 0,
        detached: states.length === 0,
        visible: states.some((s) => s.visible),
        hidden: states.every((s) => !s.visible),
      }[state];
      if (state !== 'detached' && state !== 'hidden' && states.length > 1)
        throw new Error(`waitFor: strict mode violation: ${this.selector} matches ${states.length} elements`);
      if (done) return;
      if (Date.now() > deadline) throw new Error(`waitFor: timed out after ${timeout} ms waiting for ${this.selector} to be ${state}`);
      await sleep(50);
    }
  }

  async click({ timeout = DEFAULT_TIMEOUT } = {}) {
    for (const deadline = Date.now() + timeout; ; ) {
      await this.#single('click', (s) => s.visible && s.enabled, Math.max(0, deadline - Date.now()));
      const element = await this.page.query(
        `(selector) => { const e = (${query})(selector)[0]; e.scrollIntoView({ block: 'center', inline: 'center' }); return e; }`,
        [this.selector],
      );
      try {
        await this.page.session.send('POST', `/element/${element[ELEMENT]}/click`, {});
        return;
      } catch (error) {
        // Covered for a moment (a dialog still fading in) or re-rendered in between.
        const retry = ['element click intercepted', 'stale element reference', 'element not interactable'].includes(error.code);
        if (!retry || Date.now() > deadline) throw error;
        await sleep(50);
      }
    }
  }

  /** Sets the field's text the way a paste would, as Playwright's fill does. */
  async fill(text) {
    await this.#single('fill', (s) => s.visible && s.enabled);
    await this.page.query(
      `(selector, text) => {
        const field = (${query})(selector)[0];
        field.focus();
        const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
        setter.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.dispatchEvent(new Event('change', { bubbles: true }));
      }`,
      [this.selector, text],
    );
  }

  async focus() {
    await this.#single('focus', () => true);
    await this.page.query(`(selector) => (${query})(selector)[0].focus()`, [this.selector]);
  }

  async press(key) {
    await this.focus();
    await this.page.keyboard.press(key);
  }

  async count() {
    return (await this.#states()).length;
  }
  async isVisible() {
    const states = await this.#states();
    if (states.length > 1) throw new Error(`isVisible: strict mode violation: ${this.selector} matches ${states.length} elements`);
    return states.length === 1 && states[0].visible;
  }
  async isEnabled() {
    await this.#single('isEnabled', () => true);
    return (await this.#states())[0].enabled;
  }
  async isDisabled() {
    return !(await this.isEnabled());
  }
  getAttribute(name) {
    return this.#evaluateOne((element, attribute) => element.getAttribute(attribute), name);
  }
  innerText() {
    return this.#evaluateOne((element) => element.innerText);
  }
  textContent() {
    return this.#evaluateOne((element) => element.textContent);
  }
  evaluate(fn, arg) {
    return this.#evaluateOne(fn, arg);
  }
  evaluateAll(fn, arg) {
    return this.page.query(`(selector, arg) => (${fn})((${query})(selector), arg)`, [this.selector, arg]);
  }
  allInnerTexts() {
    return this.evaluateAll((elements) => elements.map((element) => element.innerText));
  }
}

class Page {
  constructor(display, driver, size, colorScheme = 'light', env = {}) {
    this.display = display;
    this.driver = driver;
    this.size = size;
    this.colorScheme = colorScheme;
    this.env = env;
    this.session = null;
    this.window = null;
    const keys = (actions) => this.session.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    this.keyboard = {
      press: (key) => keys(keyActions(key)),
      type: (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }])),
    };
    this.request = {
      get: async (url) => {
        const { status, text } = await this.session.run(
          (address) => fetch(address).then(async (response) => ({ status: response.status, text: await response.text() })),
          [url],
        );
        return { status: () => status, text: async () => text };
      },
    };
  }

  /** Starts the window of `url`'s installation (see windowHost) and waits for its page. */
  async goto(url) {
    const host = HOSTS.get(url);
    if (!host) throw new Error(`${url} names no application prepared by startDevHost`);
    if (this.window) throw new Error('this page already shows the window');
    this.window = await host.launch({ colorScheme: this.colorScheme, env: this.env });
    // When WebKitWebDriver was asked to start the application, on the wall clock.
    this.launchedAt = performance.timeOrigin + performance.now();
    this.session = await Session.create(this.driver.base, {
      'webkitgtk:browserOptions': { binary: this.window.binary, args: this.window.args },
    });
    host.attach(this);
    await this.session.send('POST', '/window/rect', this.size);
    await this.#loaded();
  }

  async #loaded() {
    for (const deadline = Date.now() + 30_000; ; ) {
      const state = await this.session.run(() => (location.protocol === 'tovalk:' ? document.readyState : location.href)).catch((e) => String(e));
      if (state === 'complete') return;
      if (Date.now() > deadline) throw new Error(`the window's page did not load within 30 s (${state})`);
      await sleep(50);
    }
  }

  async reload() {
    await this.session.send('POST', '/refresh', {});
    await this.#loaded();
  }

  /** Runs `fn` in the page with the selector engine in place. */
  async query(fn, args) {
    try {
      return await this.session.run(fn, args);
    } catch (error) {
      if (!String(error.message).includes('NO_SELECTOR_ENGINE')) throw error;
      await this.session.send('POST', '/execute/sync', { script: await selectorEngineSource(), args: [] });
      return this.session.run(fn, args);
    }
  }

  locator(css, { hasText } = {}) {
    const root = new Locator(this, css);
    return hasText === undefined ? root : root.filter({ hasText });
  }
  getByRole(role, options) {
    return new Locator(this, roleSelector(role, options));
  }
  getByText(text, { exact } = {}) {
    return new Locator(this, `internal:text=${textForSelector(text, exact)}`);
  }
  getByLabel(text, { exact } = {}) {
    return new Locator(this, `internal:label=${textForSelector(text, exact)}`);
  }
  getAttribute(selector, name) {
    return this.locator(selector).getAttribute(name);
  }
  title() {
    return this.session.send('GET', '/title');
  }
  content() {
    return this.session.run(() => document.documentElement.outerHTML);
  }
  evaluate(fn, arg) {
    // A string is a script, as in Playwright: its value is that of its last statement.
    if (typeof fn === 'string') return this.session.run('(script) => (0, eval)(script)', [fn]);
    return this.session.run(fn, [arg]);
  }
  async waitForFunction(fn, arg, { timeout = DEFAULT_TIMEOUT } = {}) {
    for (const deadline = Date.now() + timeout; ; ) {
      const value = await this.session.run(fn, [arg]);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`waitForFunction: timed out after ${timeout} ms`);
      await sleep(50);
    }
  }
  async screenshot({ path: file }) {
    // WebKitGTK takes the picture with the next frame it draws, and an idle
    // page draws none: a speck no eye can see changes every frame meanwhile.
    await this.session.run(() => {
      const speck = document.createElement('div');
      speck.id = '__tovalkRepaint';
      speck.style.cssText = 'position:fixed;left:0;top:0;height:1px;overflow:hidden;font-size:1px;color:transparent;pointer-events:none;z-index:2147483647';
      document.body.append(speck);
      let odd = false;
      const tick = () => {
        if (!speck.isConnected) return;
        odd = !odd;
        speck.style.width = odd ? '1px' : '2px';
        speck.textContent = odd ? '.' : ':';
        requestAnimationFrame(tick);
      };
      tick();
    });
    try {
      const png = Buffer.from(await this.session.send('GET', '/screenshot'), 'base64');
      await writeFile(file, png);
      return png;
    } finally {
      await this.session.run(() => document.getElementById('__tovalkRepaint')?.remove());
    }
  }

  async close() {
    // The application first, so that it ends by itself; then the session.
    await this.window?.stop();
    await this.session?.send('DELETE', '').catch(() => {});
    await this.window?.remove();
  }
}

/**
 * A virtual display and WebKitWebDriver; each page of its context is one
 * run of the application's window. Same shape as the Chromium launchBrowser.
 */
export async function launchWebKit({ width = 1060, height = 780, colorScheme = 'light', env = {} } = {}) {
  const xvfb = await startXvfb();
  let driver;
  try {
    driver = await startDriver(xvfb.display);
  } catch (error) {
    await xvfb.stop();
    throw error;
  }
  const pages = [];
  return {
    context: {
      async newPage() {
        const page = new Page(xvfb.display, driver, { width, height }, colorScheme, env);
        pages.push(page);
        return page;
      },
    },
    /** What the driver printed, for a failure's message. */
    driverOutput: () => driver.output(),
    async close() {
      for (const page of pages) await page.close();
      await driver.stop();
      await xvfb.stop();
    },
  };
}

const shellQuote = (text) => `'${text.replace(/'/g, `'\\''`)}'`;

/** Installations prepared by startDevHost, by their URL, for page.goto. */
const HOSTS = new Map();

/**
 * What startDevHost returns in the WebKit runs: the same installation, with
 * the window started by WebKitWebDriver at page.goto in place of the dev host.
 * `call` goes through the page's own route to the application; `exited`
 * settles with { code, signal } when the window's process ends.
 */
export function windowHost(binary, { root, dataDir, profilePath }) {
  const url = `tovalk-window:${profilePath}`;
  let page = null;
  let running = null;
  let settle;
  const exited = new Promise((resolve) => (settle = resolve));
  const host = {
    url,
    root,
    dataDir,
    profilePath,
    exited,
    get pid() {
      return running?.pid;
    },
    /** What the window's process has printed so far. */
    output: async () => (await running?.output()) ?? '',
    attach(owner) {
      page = owner;
    },
    /**
     * A wrapper for WebKitWebDriver to start: it runs the application as its
     * child (the background job execs it, so that $! is the application's
     * own pid), notes that pid, and writes its exit status when it ends.
     */
    async launch({ colorScheme = 'light', env = {} } = {}) {
      const work = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-window-'));
      const wrapper = path.join(work, 'tovalk-vpn');
      // The dark appearance as a user sets it: WebKitGTK reads it from the
      // GTK theme ("Adwaita:dark" asks for the theme's dark variant).
      let appearance = colorScheme === 'dark' ? 'GTK_THEME=Adwaita:dark; export GTK_THEME\n' : '';
      // Variables a flow gives the window (a private session bus, say).
      for (const [name, value] of Object.entries(env)) {
        if (!/^[A-Z_][A-Z0-9_]*$/.test(name)) throw new Error(`not a variable name: ${name}`);
        appearance += `${name}=${shellQuote(value)}; export ${name}\n`;
      }
      await writeFile(
        wrapper,
        `#!/bin/sh\n${appearance}exec ${shellQuote(binary)} "$@" >> '${work}/output' 2>&1 &\nchild=$!\necho "$child" > '${work}/pid'\n` +
          `trap 'kill -TERM "$child"' TERM INT\nwhile kill -0 "$child" 2>/dev/null; do wait "$child"; status=$?; done\n` +
          `echo "$status" > '${work}/status.tmp' && mv '${work}/status.tmp' '${work}/status'\n`,
      );
      await chmod(wrapper, 0o755);
      const read = (name) => readFile(path.join(work, name), 'utf8').catch(() => null);
      const window = {
        binary: wrapper,
        args: ['--automation', '--dev-profile', profilePath],
        pid: null,
        async status() {
          const text = await read('status');
          return text === null ? null : Number(text);
        },
        ended: false,
        async stop() {
          if (window.ended) return;
          const pid = Number(await read('pid'));
          if (pid && (await window.status()) === null) {
            try {
              process.kill(pid, 'SIGTERM');
            } catch {}
          }
          for (const deadline = Date.now() + 10_000; (await window.status()) === null && Date.now() < deadline; ) await sleep(50);
          window.ended = true;
        },
        output: () => read('output'),
        async remove() {
          await window.stop();
          await rm(work, { recursive: true, force: true });
        },
      };
      running = window;
      // Settles `exited` once the application has ended, whoever ended it.
      (async () => {
        for (;;) {
          const pid = Number(await read('pid'));
          if (pid) window.pid = pid;
          const code = await window.status();
          if (code !== null) {
            settle(code > 128 ? { code: null, signal: code - 128 } : { code, signal: null });
            return;
          }
          if (host.stopped) return;
          await sleep(100);
        }
      })();
      return window;
    },
    async call(command, args = {}) {
      if (!page) throw new Error('the window is not open: call page.goto(host.url) first');
      return page.session.run(
        (name, body) =>
          fetch(`${window.__TOVALK__.ipcBase}${name}`, {
            method: 'POST',
            headers: { Authorization: `Bearer ${window.__TOVALK__.token}`, 'Content-Type': 'application/json' },
            body: JSON.stringify(body),
          }).then(async (response) => ({ status: response.status, body: await response.json() })),
        [command, args],
      );
    },
    stopped: false,
    async stop() {
      await running?.stop();
      host.stopped = true;
      HOSTS.delete(url);
      const result = running ? await Promise.race([exited, sleep(1_000).then(() => ({ code: null, signal: null }))]) : { code: null, signal: null };
      await running?.remove();
      await controllerEnded(root);
      await rm(root, { recursive: true, force: true });
      return result;
    },
  };
  HOSTS.set(url, host);
  return host;
}
