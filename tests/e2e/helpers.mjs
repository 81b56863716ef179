// Starts the real binary on a free loopback port with a temporary configuration and front-end
// folder, and a headless Debian chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, mkdirSync, rmSync, symlinkSync, existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BIN = process.env.VUZEL_BIN || path.join(repo, 'build/asan/vuzel');

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// files: { 'static/index.html': '...', ... } relative to the working directory; a directory is
// made for a name ending in "/".
// config: the configuration record, or a function of the working directory that returns it (for
// root directories inside it).
// frontEnd: serve the repository's own static/ folder (linked into the working directory).
// bin, env: another executable to start (or a function of the working directory that gives
// it), and environment variables added to the server's.
export async function startServer({
  config = {}, files = {}, frontEnd = false, bin = BIN, env = {},
} = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vuzel-e2e-'));
  for (const [rel, content] of Object.entries(files)) {
    if (rel.endsWith('/')) {
      mkdirSync(path.join(dir, rel), { recursive: true });
      continue;
    }
    mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    writeFileSync(path.join(dir, rel), content);
  }
  if (frontEnd && !existsSync(path.join(dir, 'static'))) {
    symlinkSync(path.join(repo, 'static'), path.join(dir, 'static'), 'dir');
  }
  const port = await freePort();
  const configPath = path.join(dir, 'config.json');
  const record = typeof config === 'function' ? config(dir) : config;
  writeFileSync(configPath, JSON.stringify({ port, ...record }));
  const home = path.join(dir, 'home');
  mkdirSync(home);
  const proc = spawn(typeof bin === 'function' ? bin(dir) : bin, ['-config', configPath], {
    cwd: dir,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      // The recycle bin too stays inside the test's folder.
      XDG_DATA_HOME: path.join(home, '.local/share'),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  proc.stdout.on('data', (d) => { output += d; });
  proc.stderr.on('data', (d) => { output += d; });
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 20000;
  for (;;) {
    if (proc.exitCode !== null) throw new Error(`server exited: ${output}`);
    try {
      const r = await fetch(`${base}/api/ping`);
      if (r.ok) break;
    } catch { /* not yet listening */ }
    if (Date.now() > deadline) throw new Error(`server did not start: ${output}`);
    await new Promise((r) => setTimeout(r, 25));
  }
  return {
    base, dir, proc,
    output: () => output,
    async stop() {
      if (proc.exitCode === null) {
        const done = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGINT');
        await done;
      }
      rmSync(dir, { recursive: true, force: true });
      return proc.exitCode;
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A page that remembers what went wrong in it: console errors and uncaught exceptions.
export async function openPage(browser, {
  viewport = { width: 1440, height: 900 }, mobile = false, deviceScaleFactor = 1, colorScheme = 'light',
} = {}) {
  const context = await browser.newContext({
    viewport, hasTouch: mobile, isMobile: mobile, locale: 'ja-JP', deviceScaleFactor, colorScheme,
  });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
  return { context, page, problems };
}

// Sums the page's layout shifts from its first frame on (not those right after input) into
// window.__shift.
export function countLayoutShifts(page) {
  return page.addInitScript(() => {
    window.__shift = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (!e.hadRecentInput) window.__shift += e.value;
    }).observe({ type: 'layout-shift', buffered: true });
  });
}

// Opens the library page and waits until its cards answer: the page sets up their buttons, keys
// and viewer once the first screen is in.
export async function gotoLibrary(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => !document.querySelector('#content')?.inert);
}

// The two screens every library behaviour is checked on: a phone held upright, with touch, and a
// laptop.
export const PHONE = { viewport: { width: 390, height: 844 }, mobile: true, deviceScaleFactor: 2 };
export const DESKTOP = { viewport: { width: 1280, height: 800 } };
export const SCREENS = [['phone', PHONE], ['desktop', DESKTOP]];

// Real touch gestures through the browser's input pipeline (not synthetic DOM events), so that
// touch-action and the browser's own scrolling take part as on a phone. A gesture is a list of
// steps, each a list of points (one finger or two); several gestures run back to back (a double
// tap is two gestures of one step).
export async function touchGesture(page, ...gestures) {
  const cdp = await page.context().newCDPSession(page);
  const points = (pts) => pts.map(([x, y], id) => ({ x, y, id }));
  for (const steps of gestures) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: points(steps[0]) });
    for (const pts of steps.slice(1)) {
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: points(pts) });
    }
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }
  await cdp.detach();
}

// A straight one-finger move from (x0, y0) to (x1, y1) in `n` steps.
export function line(x0, y0, x1, y1, n = 8) {
  return Array.from({ length: n + 1 }, (_, i) => [[x0 + ((x1 - x0) * i) / n, y0 + ((y1 - y0) * i) / n]]);
}

// Screenshots kept for people to look at (git-ignored).
export const RESULTS_DIR = path.join(repo, 'test-results');

// options: playwright's screenshot options, such as { fullPage: true }.
export async function saveScreenshot(page, name, options = {}) {
  mkdirSync(RESULTS_DIR, { recursive: true });
  await page.screenshot({ ...options, path: path.join(RESULTS_DIR, name) });
}
