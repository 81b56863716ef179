// Video downloads from the folder menu against the real server, yt-dlp and ffmpeg, fed by a
// media server on 127.0.0.1: the dialog, the jobs panel with its pause countdown and cancel, a
// finished file appearing in the folder, and the tool status on the settings page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot, gotoLibrary,
} from './helpers.mjs';

const PHONE = { viewport: { width: 390, height: 844 }, mobile: true };
const DESKTOP = { viewport: { width: 1280, height: 800 } };
const haveTools = ['/usr/bin/yt-dlp', '/usr/bin/ffmpeg'].every((p) => existsSync(p));

let browser;
let media;
let mediaDir;

function makeClip(file, freq) {
  execFileSync('/usr/bin/ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc=duration=1:size=64x48:rate=10', '-f', 'lavfi', '-i', `sine=frequency=${freq}:duration=1`,
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file]);
}

function feed(base) {
  const items = [['First', 'g1', 'clip1.mp4'], ['Second', 'g2', 'clip2.mp4']].map(([title, guid, file]) => (
    `<item><title>${title}</title><guid>${guid}</guid><enclosure url="${base}/${file}" type="video/mp4" length="1"/></item>`));
  return `<?xml version="1.0"?><rss version="2.0"><channel><title>Feed</title><link>${base}/</link>${items.join('')}</channel></rss>`;
}

before(async () => {
  if (!haveTools) return;
  browser = await launchBrowser();
  mediaDir = mkdtempSync(path.join(os.tmpdir(), 'vuzel-media-'));
  makeClip(path.join(mediaDir, 'clip1.mp4'), 440);
  makeClip(path.join(mediaDir, 'clip2.mp4'), 550);
  media = http.createServer((req, res) => {
    const name = path.basename(new URL(req.url, 'http://x').pathname);
    const base = `http://127.0.0.1:${media.address().port}`;
    if (name === 'feed.xml') {
      res.writeHead(200, { 'Content-Type': 'application/rss+xml' });
      res.end(feed(base));
      return;
    }
    const file = path.join(mediaDir, name);
    if (!name.endsWith('.mp4') || !existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const data = readFileSync(file);
    res.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': data.length });
    res.end(data);
  });
  await new Promise((resolve) => media.listen(0, '127.0.0.1', resolve));
});

after(async () => {
  await browser?.close();
  media?.close();
  if (mediaDir) rmSync(mediaDir, { recursive: true, force: true });
});

const mediaBase = () => `http://127.0.0.1:${media.address().port}`;

async function startDownloads(enabled = true) {
  return startServer({
    frontEnd: true,
    files: { 'lib/videos/': '', 'lib/readme.txt': 'x' },
    config: (dir) => ({
      root_dirs: [path.join(dir, 'lib')],
      tool_folder_actions: { video_download: { enabled } },
    }),
  });
}

// Starts the download in the dialog and waits for it to close. yt-dlp's version query has 3
// seconds, which its start-up can exceed on a machine busy with other work; the tool is
// installed here, so that refusal is the machine's load and the start is tried again (the
// browser's console line for the refused request goes with it).
async function submitStart(dialog, problems, how = 'click') {
  for (let i = 0; i < 3; i += 1) {
    await dialog.locator('.btn-primary')[how]();
    const outcome = await Promise.race([
      dialog.waitFor({ state: 'detached', timeout: 30000 }).then(() => 'started'),
      dialog.locator('.form-error', { hasText: 'yt-dlp が見つかりません' }).waitFor({ timeout: 30000 }).then(() => 'busy'),
    ]);
    if (outcome === 'started') return;
    const refused = problems.findLastIndex((p) => p.includes('status of 400'));
    if (refused >= 0) problems.splice(refused, 1);
  }
  assert.fail('the download did not start');
}

async function openDialog(page) {
  await page.click('.folder-menu-btn');
  await page.locator('.folder-menu .menu-item', { hasText: '動画をダウンロード' }).click();
  const dialog = page.locator('dialog.dl-dialog[open]');
  await dialog.waitFor();
  return dialog;
}

test('a playlist paused between entries is cancelled from the panel; a video lands in the folder',
  { skip: !haveTools }, async () => {
    const server = await startDownloads();
    const { context, page, problems } = await openPage(browser, DESKTOP);
    try {
      await gotoLibrary(page, `${server.base}/`);
      await page.click('[data-view="table"]');
      const dialog = await openDialog(page);
      assert.match(await dialog.textContent(), /「lib」に保存します/);
      // An empty URL is refused in the dialog itself.
      await dialog.locator('.btn-primary').click();
      assert.equal(await dialog.locator('.form-error').textContent(), '動画 URL を入力してください');
      // The server's refusal is shown in the dialog, which stays open.
      await dialog.getByLabel('動画または再生リストの URL').fill('ftp://example.invalid/v');
      await dialog.locator('.btn-primary').click();
      await page.waitForFunction(() => document.querySelector('dialog.dl-dialog .form-error')?.textContent.includes('http://'));

      await dialog.getByLabel('動画または再生リストの URL').fill(`${mediaBase()}/feed.xml`);
      await dialog.getByLabel('再生リストとしてダウンロード').check();
      assert.equal(await dialog.getByLabel('ファイル名の先頭に番号を付ける（例: 007_タイトル）').isChecked(), true);
      assert.equal(await dialog.getByLabel('保存済みの動画はスキップする').isChecked(), true);
      await dialog.locator('select').selectOption('custom');
      await dialog.getByLabel('最小（秒）').fill('120');
      await dialog.getByLabel('最大（秒）').fill('120');
      await saveScreenshot(page, 'download-dialog-desktop.png');
      await submitStart(dialog, problems);

      const job = page.locator('.dl-job').first();
      await job.locator('.dl-phase', { hasText: '次の動画まで' }).waitFor({ timeout: 60000 });
      assert.match(await job.locator('.dl-phase').textContent(), /次の動画まで [12]:\d\d/);
      assert.match(await job.locator('.dl-files').textContent(), /001_clip1 \[g1\]\.mp4/);
      assert.match(await job.locator('.dl-counts').textContent(), /完了 1（全 2 件）/);
      await saveScreenshot(page, 'download-panel-waiting-desktop.png');
      // The new file is already in the folder on screen.
      await page.locator('#content', { hasText: '001_clip1 [g1].mp4' }).waitFor();

      await job.locator('.dl-cancel').click();
      await job.locator('.dl-status', { hasText: 'キャンセル' }).waitFor({ timeout: 15000 });
      assert.equal(await job.locator('.dl-error').textContent(), 'ダウンロードがキャンセルされました');
      assert.equal(await job.locator('.dl-cancel').isVisible(), false);

      const second = await openDialog(page);
      await second.getByLabel('動画または再生リストの URL').fill(`${mediaBase()}/clip2.mp4`);
      await second.getByLabel('音声のみ（MP3 に変換）').check();
      await submitStart(second, problems);
      const audio = page.locator('.dl-job').first();
      await audio.locator('.dl-status', { hasText: '完了' }).waitFor({ timeout: 60000 });
      assert.match(await audio.locator('.dl-kind').textContent(), /動画・MP3/);
      await page.locator('#content', { hasText: 'clip2 [clip2].mp3' }).waitFor();
      await saveScreenshot(page, 'download-panel-done-desktop.png');
      // The refused ftp URL is a 400 by design.
      assert.deepEqual(problems.filter((p) => !p.includes('status of 400')), []);
    } finally {
      await context.close();
      await server.stop();
    }
  });

test('on a phone the dialog and the panel fit the screen', { skip: !haveTools }, async () => {
  const server = await startDownloads();
  const { context, page, problems } = await openPage(browser, PHONE);
  try {
    await gotoLibrary(page, `${server.base}/`);
    await page.tap('.folder-menu-btn');
    await page.locator('.folder-menu .menu-item', { hasText: '動画をダウンロード' }).tap();
    const dialog = page.locator('dialog.dl-dialog[open]');
    await dialog.waitFor();
    await dialog.getByLabel('再生リストとしてダウンロード').tap();
    await dialog.getByRole('radio', { name: '範囲' }).tap();
    const box = await dialog.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 390, `dialog spans ${box.x}..${box.x + box.width}`);
    await saveScreenshot(page, 'download-dialog-phone.png');
    await dialog.getByLabel('再生リストとしてダウンロード').tap();
    await dialog.getByLabel('動画または再生リストの URL').fill(`${mediaBase()}/clip1.mp4`);
    await submitStart(dialog, problems, 'tap');
    const job = page.locator('.dl-job').first();
    await page.locator('.dl-job:not([data-status="running"])').waitFor({ timeout: 60000 });
    // Where the message of the finished download and the panel are, taken before the message goes.
    const finished = await page.locator('.toast', { hasText: 'ダウンロードが完了しました' }).evaluate((t) => ({
      message: t.getBoundingClientRect().toJSON(),
      panel: document.querySelector('.dl-panel').getBoundingClientRect().toJSON(),
    }));
    assert.equal(await job.getAttribute('data-status'), 'completed', await job.textContent());
    assert.match(await job.locator('.dl-files').textContent(), /clip1 \[clip1\]\.mp4/);
    const panel = await page.locator('.dl-panel').boundingBox();
    assert.ok(panel.x >= 0 && panel.x + panel.width <= 390 && panel.y + panel.height <= 844);
    // The helpdesk button shares the corner: the panel sits above it, and the message of the
    // finished download above the panel.
    const helpdesk = await page.locator('.helpdesk-toggle').boundingBox();
    assert.ok(panel.y + panel.height <= helpdesk.y, `the panel ends at ${panel.y + panel.height}px, the button starts at ${helpdesk.y}px`);
    assert.ok(finished.message.bottom <= finished.panel.top,
      `the message ends at ${finished.message.bottom}px, the panel starts at ${finished.panel.top}px`);
    await saveScreenshot(page, 'download-panel-phone.png');
    // The panel folds away and comes back.
    await page.locator('.dl-collapse').tap();
    assert.equal(await page.locator('.dl-list').isVisible(), false);
    await page.locator('.dl-collapse').tap();
    assert.equal(await page.locator('.dl-list').isVisible(), true);
    // Closed, it comes back from the folder menu with the finished job.
    await page.getByRole('button', { name: 'ダウンロード一覧を閉じる' }).tap();
    assert.equal(await page.locator('.dl-panel').isVisible(), false);
    await page.tap('.folder-menu-btn');
    await page.locator('.folder-menu .menu-item', { hasText: 'ダウンロードの状況' }).tap();
    await page.locator('.dl-panel .dl-job[data-status="completed"]').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('the menu entry follows the setting; the settings tab checks the tools', { skip: !haveTools }, async () => {
  const server = await startDownloads(false);
  const { context, page, problems } = await openPage(browser, DESKTOP);
  try {
    await gotoLibrary(page, `${server.base}/`);
    await page.waitForSelector('#crumbs');
    const offered = await page.locator('.folder-menu-btn').isVisible()
      && (await page.click('.folder-menu-btn'), await page.locator('.folder-menu', { hasText: '動画をダウンロード' }).count());
    assert.ok(!offered, 'the download entry is offered while the setting is off');

    await page.goto(`${server.base}/settings`);
    await page.click('#tab-folder-actions');
    const panel = page.locator('#panel-folder-actions');
    await panel.locator('.tool-status-row[data-tool="yt-dlp"]').waitFor({ timeout: 20000 });
    assert.match(await panel.locator('.tool-status-row[data-tool="yt-dlp"]').textContent(), /利用可能.*\/usr\/bin\/yt-dlp/);
    await panel.getByLabel('yt-dlp の場所').fill('no-such-downloader');
    await panel.getByRole('button', { name: '入力したパスで確認' }).click();
    await panel.locator('.tool-error', { hasText: 'no-such-downloader が見つかりませんでした' }).waitFor();
    assert.match(await panel.locator('.tool-status-row[data-tool="ffmpeg"]').textContent(), /利用可能/);
    await panel.locator('.tool-status').scrollIntoViewIfNeeded();
    await saveScreenshot(page, 'settings-tool-status.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
