// The first screen of the grid for a folder of 1000 real-sized photos (bench/photos.py), in
// Chromium at 390x844 (touch, pixel ratio 3) and 1280x800 (pixel ratio 1).
//
// For each screen, with an empty thumbnail cache, then with the cache warm in a new tab and in a
// tab reloaded (a fresh browser cache each time):
// - bytes on the wire until every card on the first screen shows its picture, page and scripts
//   included, beside the bytes of those cards' original files. Goal: at most 5 %.
// - time from the start of navigation to the first thumbnail shown, and to the whole first screen.
//   Goal with a warm cache: first thumbnail under 300 ms. The steps on the way are printed too:
//   the page's DOMContentLoaded, the grid answer's arrival, the first thumbnail's request, how
//   long that request took until the picture showed, and when the cards began to answer taps.
// - beside it, in the same run and the same kind of new tab, the browser's own floor for that
//   screen: a static page with the same head, style sheets and first 60 cards, whose pictures are
//   plain <img> elements naming the same thumbnails, and no script at all. Both are opened several
//   times in turn (--runs, 5 by default); their medians and ratio are printed, and the median of
//   as many reloads of one tab.
//
// Usage: node bench/grid_first_screen.mjs --bin build/release/vuzel [--photos build/bench-photos]
//        [--runs 5]
import { spawn, execFileSync } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const bin = path.resolve(arg('bin', path.join(repo, 'build/release/vuzel')));
const photos = path.resolve(arg('photos', path.join(repo, 'build/bench-photos')));
const runs = Number(arg('runs', 5));

execFileSync('/usr/bin/python3', [path.join(repo, 'bench/photos.py'), '--dir', photos], { stdio: 'inherit' });

async function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const work = mkdtempSync(path.join(os.tmpdir(), 'vuzel-grid-bench-'));
const port = await freePort();
writeFileSync(path.join(work, 'config.json'), JSON.stringify({ port, root_dirs: [photos] }));
// Started in the repository, where it finds the front-end in static/.
const server = spawn(bin, ['-config', path.join(work, 'config.json')], {
  cwd: repo,
  env: {
    ...process.env, HOME: work, XDG_CONFIG_HOME: path.join(work, 'config'), XDG_CACHE_HOME: path.join(work, 'cache'),
  },
  stdio: 'ignore',
});
const base = `http://127.0.0.1:${port}`;
for (let i = 0; ; i++) {
  try {
    if ((await fetch(`${base}/api/ping`)).ok) break;
  } catch { /* starting */ }
  if (i > 400) throw new Error('server did not start');
  await new Promise((r) => setTimeout(r, 25));
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'],
});

const SCREENS = [
  ['390x844 touch, pixel ratio 3', { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3 }],
  ['1280x800, pixel ratio 1', { viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 }],
];

// Dates the first picture of a card that loads, every card picture's arrival, and when the cards
// begin to answer taps (the page is set up).
async function watchFirstScreen(page) {
  await page.addInitScript(() => {
    window.__firstThumb = 0;
    window.__loadedAt = new WeakMap();
    // When the cards start to answer taps: the page is set up.
    window.__ready = 0;
    new MutationObserver(() => {
      const c = document.querySelector('#content');
      if (!window.__ready && c?.querySelector('.image-item') && !c.inert) window.__ready = performance.now();
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['inert'] });
    document.addEventListener('load', (e) => {
      if (!e.target.matches?.('.image-item img')) return;
      const now = performance.now();
      if (!window.__firstThumb) window.__firstThumb = now;
      window.__loadedAt.set(e.target, now);
    }, true);
  });
}

// Resolves once all 1000 cards of the folder are in the grid.
const allCards = (page) => page.waitForFunction(
  () => document.querySelectorAll('.image-item').length === 1000, null, { timeout: 120000 },
);
// When the first card picture of the page loaded (ms from the start of navigation).
const firstThumbOf = (page) => page.waitForFunction(() => window.__firstThumb || null, null, { timeout: 60000 })
  .then((h) => h.jsonValue());

// A new tab of a new profile with the browser's cache off: every file comes from the server.
async function newTab(options) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  await watchFirstScreen(page);
  return { context, page, cdp };
}

// With `reload`, the page is opened once and then reloaded in the same tab, as a returning user
// would: the browser's renderer is running then (the files still all come from the server, the
// browser's cache being off). Without it, the page opens in a new tab of a new profile.
async function firstScreen(options, { reload = false } = {}) {
  const { context, page, cdp } = await newTab(options);
  let wire = 0;
  let thumbs = 0;
  const urls = new Map();
  cdp.on('Network.responseReceived', (e) => urls.set(e.requestId, e.response.url));
  cdp.on('Network.loadingFinished', (e) => {
    wire += e.encodedDataLength;
    if ((urls.get(e.requestId) || '').includes('/api/thumbnail')) thumbs += e.encodedDataLength;
  });
  await page.goto(`${base}/#r=0`);
  if (reload) {
    await allCards(page);
    await page.waitForTimeout(1000);
    wire = 0;
    thumbs = 0;
    await page.reload();
  }
  await allCards(page);
  // Every card that shows on the first screen has its picture.
  const shown = await page.waitForFunction(() => {
    const cards = [...document.querySelectorAll('.image-item')].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > 0 && r.top < window.innerHeight;
    });
    const imgs = cards.map((c) => c.querySelector('img'));
    if (!imgs.every((img) => img.complete && img.naturalWidth > 0)) return null;
    // When the last of them arrived, whatever else the page was waiting for.
    const at = Math.max(...imgs.map((img) => window.__loadedAt.get(img) ?? performance.now()));
    return { rels: cards.map((c) => c.dataset.filePath), at };
  }, null, { timeout: 120000, polling: 10 }).then((h) => h.jsonValue());
  const firstThumb = await page.evaluate(() => window.__firstThumb);
  const steps = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const res = performance.getEntriesByType('resource');
    const grid = res.find((e) => e.name.includes('/api/images?'));
    const thumb = res.filter((e) => e.name.includes('/api/thumbnail?')).sort((a, b) => a.startTime - b.startTime)[0];
    return {
      ready: window.__ready,
      dcl: nav.domContentLoadedEventEnd, gridStart: grid?.startTime, gridEnd: grid?.responseEnd,
      thumbStart: thumb?.startTime, thumbEnd: thumb?.responseEnd,
      side: thumb && new URL(thumb.name).searchParams.get('size'),
    };
  });
  // Everything still arriving for this screen (the loader's look-ahead) is counted too.
  await page.waitForTimeout(300);
  const originals = shown.rels.reduce((sum, rel) => sum + statSync(path.join(photos, rel)).size, 0);
  await context.close();
  return {
    cards: shown.rels.length, wire, thumbs, originals, firstThumb, whole: shown.at, steps,
  };
}

// The floor: the library page as the server sends it, without any script, with the head's first
// grid answer in place and each card's picture naming the thumbnail the page asks for. The cards of
// the first screen load at once, the others as the browser's own lazy loading decides.
const unescapeHtml = (t) => t.replace(/&(amp|lt|gt|quot|#39);/g, (m, e) => ({
  amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'",
})[e]);
async function floorPage(side, onScreen) {
  const text = async (u) => (await fetch(`${base}${u}`)).text();
  const [pageHtml, grid] = await Promise.all([
    text('/'), text('/api/images?root_idx=0&folder=&sort=ascending&columns=auto&limit=60')]);
  let n = 0;
  const cards = grid.replace(
    /(<div class="image-item"[^>]*data-file-path="([^"]*)">\s*<img) src="[^"]*"([^>]*?) loading="lazy"/g,
    (m, head, rel, rest) => {
      n += 1;
      const query = new URLSearchParams({ root_idx: '0', path: unescapeHtml(rel), size: String(side) });
      return `${head} src="api/thumbnail?${query.toString().replaceAll('&', '&amp;')}"${rest}`
        + ` loading="${n <= onScreen ? 'eager' : 'lazy'}"`;
    },
  );
  if (!n) throw new Error('no cards in the grid answer');
  return pageHtml
    .replace('<head>', `<head>\n<base href="${base}/">`)
    .replace(/<script(?![^>]*application\/json)[^>]*>[\s\S]*?<\/script>\n?/g, '')
    .replace(/<link rel="modulepreload"[^>]*>\n?/g, '')
    .replace(/(<main id="content"[^>]*)><\/main>/, `$1 inert>${cards}</main>`);
}
const floors = new Map();
const floorServer = http.createServer((req, res) => {
  const html = floors.get(req.url);
  res.writeHead(html ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(html ?? '');
});
await new Promise((resolve) => { floorServer.listen(0, '127.0.0.1', resolve); });
const floorBase = `http://127.0.0.1:${floorServer.address().port}`;

// The first thumbnail of the page reloaded `n` times in one tab (after a first opening).
async function reloadedFirstThumbs(options, n) {
  const { context, page } = await newTab(options);
  await page.goto(`${base}/#r=0`);
  await allCards(page);
  const times = [];
  for (let i = 0; i < n; i++) {
    await page.waitForTimeout(500);
    await page.reload();
    times.push(await firstThumbOf(page));
    await allCards(page);
  }
  await context.close();
  return times;
}

async function floorFirstThumb(options, url) {
  const { context, page } = await newTab(options);
  await page.goto(url);
  const at = await firstThumbOf(page);
  await context.close();
  return at;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => `median ${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;

const mb = (n) => `${(n / 1e6).toFixed(2)} MB`;
for (const [screen, [label, options]] of SCREENS.entries()) {
  rmSync(path.join(work, 'cache'), { recursive: true, force: true });
  const cold = await firstScreen(options);
  const warm = await firstScreen(options);
  const again = await firstScreen(options, { reload: true });
  console.log(`grid first screen, ${label}: ${cold.cards} cards`);
  for (const [name, r] of [['empty thumbnail cache', cold], ['warm thumbnail cache, new tab', warm],
    ['warm thumbnail cache, same tab reloaded', again]]) {
    const share = (100 * r.wire) / r.originals;
    console.log(`  ${name}: ${mb(r.wire)} on the wire (thumbnails ${mb(r.thumbs)}) for ${mb(r.originals)} of originals`
      + ` = ${share.toFixed(2)} % (goal <= 5 %) ${share <= 5 ? 'PASS' : 'FAIL'}`);
    const goal = name.startsWith('warm') ? ` (goal < 300 ms) ${r.firstThumb < 300 ? 'PASS' : 'FAIL'}` : '';
    console.log(`    first thumbnail ${r.firstThumb.toFixed(0)} ms${goal}, whole first screen ${r.whole.toFixed(0)} ms`);
    const s = r.steps;
    const t = (v) => `${Math.round(v)} ms`;
    console.log(`    on the way: DOMContentLoaded ${t(s.dcl)}, grid answer ${t(s.gridStart)} to ${t(s.gridEnd)}, `
      + `first thumbnail asked ${t(s.thumbStart)}, answered ${t(s.thumbEnd)} `
      + `(${t(s.thumbEnd - s.thumbStart)}), shown ${t(r.firstThumb - s.thumbStart)} after it was asked; `
      + `the cards answer taps from ${t(s.ready)}`);
  }
  // The page and the floor opened in turn, so that both see the machine in the same state.
  floors.set(`/${screen}`, await floorPage(warm.steps.side, warm.cards));
  const ours = [warm.firstThumb];
  const floor = [];
  while (floor.length < runs) {
    floor.push(await floorFirstThumb(options, `${floorBase}/${screen}`));
    if (ours.length < runs) ours.push((await firstScreen(options)).firstThumb);
  }
  console.log(`  warm thumbnail cache, new tab, ${runs} runs each: first thumbnail ${spread(ours)}; `
    + `the same first screen as a static page without scripts ${spread(floor)}; `
    + `ratio ${(median(ours) / median(floor)).toFixed(2)}`);
  const reloaded = await reloadedFirstThumbs(options, runs);
  console.log(`  warm thumbnail cache, same tab reloaded ${runs} times: first thumbnail ${spread(reloaded)} `
    + `(goal < 300 ms) ${median(reloaded) < 300 ? 'PASS' : 'FAIL'}`);
}

await browser.close();
floorServer.close();
server.kill('SIGINT');
await new Promise((r) => server.once('exit', r));
rmSync(work, { recursive: true, force: true });
