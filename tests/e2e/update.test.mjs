// The update card of the システム tab: the check against a download server on 127.0.0.1, and a
// whole update of an installed copy that the page follows until it reloads on the new version.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import {
  chmodSync, cpSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync,
  writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  BIN, startServer, launchBrowser, openPage, saveScreenshot,
} from './helpers.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The static files of a folder; package downloads are held back a little so that the page's
// first step can be seen.
async function downloadServer(root, { packageDelayMs = 0 } = {}) {
  const requests = [];
  const srv = http.createServer((req, res) => {
    requests.push(req.url);
    const file = path.join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    let body;
    try {
      if (!file.startsWith(root + path.sep)) throw new Error('outside');
      body = readFileSync(file);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('404 page not found\n');
      return;
    }
    const send = () => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
      res.end(body);
    };
    if (file.endsWith('.tar.gz') && packageDelayMs) setTimeout(send, packageDelayMs); else send();
  });
  await new Promise((r) => { srv.listen(0, '127.0.0.1', r); });
  return {
    base: `http://127.0.0.1:${srv.address().port}`,
    requests,
    close: () => new Promise((r) => { srv.closeAllConnections(); srv.close(r); }),
  };
}

// An installed copy: the executable and the front-end in a folder of their own.
function installInto(dir) {
  const folder = path.join(dir, 'install');
  mkdirSync(folder);
  const exe = path.join(folder, 'vuzel');
  try {
    linkSync(BIN, exe); // an update renames and unlinks it; the build's own file stays intact
  } catch {
    cpSync(BIN, exe);
  }
  cpSync(path.join(repo, 'static'), path.join(folder, 'static'), { recursive: true });
  return exe;
}

// A "new version" released by the release script: this build with another version text.
function releaseNewVersion(work, dist, oldVersion, newVersion) {
  const binary = readFileSync(BIN);
  const patched = Buffer.from(binary.toString('latin1').replace(oldVersion, newVersion), 'latin1');
  assert.notDeepEqual(patched, binary);
  const build = path.join(work, 'new-build');
  mkdirSync(build);
  writeFileSync(path.join(build, 'vuzel'), patched);
  chmodSync(path.join(build, 'vuzel'), 0o755);
  execFileSync(path.join(repo, 'scripts/release.sh'), [
    '--bin', path.join(build, 'vuzel'), '--version', newVersion, '--out', dist,
    '--released-at', '2026-02-01',
  ], { stdio: 'ignore' });
}

// While the server restarts, the page's polls fail by design.
const unexpected = (problems) => problems.filter(
  (p) => !/ERR_CONNECTION_REFUSED|ERR_CONNECTION_RESET|ERR_EMPTY_RESPONSE|Failed to load resource/.test(p),
);

async function openSystemTab(page, base) {
  await page.goto(`${base}/settings`);
  await page.click('#tab-system');
  return page.locator('#panel-system .update-card');
}

test('an installed copy is updated from the page and the page comes back on the new version', async () => {
  const work = mkdtempSync(path.join(os.tmpdir(), 'vuzel-e2e-update-'));
  const dist = path.join(work, 'dist');
  mkdirSync(dist);
  mkdirSync(path.join(work, 'tmp'));
  const dl = await downloadServer(dist, { packageDelayMs: 1500 });
  const server = await startServer({
    bin: installInto,
    env: { UPDATE_BASE_URL: `${dl.base}/`, TMPDIR: path.join(work, 'tmp') },
  });
  const { context, page, problems } = await openPage(browser, { viewport: { width: 1280, height: 800 } });
  let newBase = null;
  try {
    const oldVersion = (await (await fetch(`${server.base}/api/version`)).json()).version;
    const newVersion = oldVersion.slice(0, -1) + (oldVersion.endsWith('1') ? '2' : '1');
    releaseNewVersion(work, dist, oldVersion, newVersion);

    const cardEl = await openSystemTab(page, server.base);
    const apply = cardEl.locator('.apply-update-btn');
    await apply.waitFor();
    assert.equal(await apply.textContent(), `${newVersion} に更新`);
    assert.match(await cardEl.textContent(), new RegExp(`現在のバージョン${oldVersion}`));
    assert.match(await cardEl.textContent(), /公開日2026-02-01/);
    await saveScreenshot(page, 'settings-update-available-desktop.png');

    await apply.click();
    await page.locator('dialog .btn-primary', { hasText: '更新する' }).click();
    const progress = page.locator('dialog.update-dialog');
    await progress.locator('.update-step.is-active', { hasText: 'ダウンロードと検証' }).waitFor();
    await progress.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    await saveScreenshot(page, 'settings-update-progress-desktop.png');

    // The old process deploys, restarts into the new file and ends; the page reloads itself.
    await page.waitForEvent('load', { timeout: 120000 });
    newBase = server.base;
    await page.click('#tab-system');
    await cardEl.locator('.update-status', { hasText: '最新のバージョンです。' }).waitFor({ timeout: 30000 });
    assert.match(await cardEl.textContent(), new RegExp(`現在のバージョン${newVersion}`));
    assert.equal(await cardEl.locator('.apply-update-btn').isHidden(), true);
    await saveScreenshot(page, 'settings-update-done-desktop.png');
    assert.equal(server.proc.exitCode, 0);
    assert.equal(statSync(path.join(server.dir, 'install/vuzel')).size, statSync(BIN).size);
    assert.deepEqual(unexpected(problems), []);
  } finally {
    await context.close();
    // The restarted server is no child of this test: ask it to stop.
    if (newBase) await fetch(`${newBase}/api/shutdown`, { method: 'POST' }).catch(() => {});
    await server.stop();
    await dl.close();
    rmSync(work, { recursive: true, force: true });
  }
});

test('on a phone the check shows a newer release, its download and a server failure', async () => {
  const work = mkdtempSync(path.join(os.tmpdir(), 'vuzel-e2e-update-'));
  const dl = await downloadServer(work);
  writeFileSync(path.join(work, 'latest.json'), JSON.stringify({
    version: '99.0.0', released_at: '2026-02-01', linux: 'vuzel-v99.0.0-linux_amd64.tar.gz',
  }));
  const server = await startServer({ frontEnd: true, env: { UPDATE_BASE_URL: dl.base } });
  const { context, page, problems } = await openPage(browser, {
    viewport: { width: 390, height: 844 }, mobile: true,
  });
  try {
    const cardEl = await openSystemTab(page, server.base);
    await cardEl.scrollIntoViewIfNeeded();
    await cardEl.locator('.apply-update-btn').waitFor();
    assert.match(await cardEl.textContent(), /最新のバージョンv99\.0\.0 新しいバージョンがあります/);
    assert.equal(await cardEl.locator('.update-download').getAttribute('href'),
      `${dl.base}/vuzel-v99.0.0-linux_amd64.tar.gz`);
    await saveScreenshot(page, 'settings-update-phone.png');

    rmSync(path.join(work, 'latest.json'));
    await cardEl.locator('.check-update-btn').tap();
    const problem = cardEl.locator('.note');
    await problem.waitFor();
    assert.equal(await problem.textContent(),
      'アップデート情報の取得に失敗しました: failed to fetch latest.json: HTTP 404');
    assert.equal(await cardEl.locator('.apply-update-btn').isHidden(), true);
    await saveScreenshot(page, 'settings-update-error-phone.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
    await dl.close();
    rmSync(work, { recursive: true, force: true });
  }
});
