// The library page against the real server: first run, folder browsing, views and sorts, the
// viewer and its keys, and a large folder that must not shift while its images load.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { utimesSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot, gotoLibrary, countLayoutShifts,
} from './helpers.mjs';
import { png } from './fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const PHONE = { viewport: { width: 390, height: 844 }, mobile: true };

function libraryFiles() {
  return {
    'lib/alpha.png': png(48, 32, [80, 130, 220], [10, 20, 60]),
    'lib/beta.png': png(120, 160, [220, 90, 90], [40, 10, 10]),
    'lib/gamma.png': png(32, 32, [90, 200, 120], [10, 40, 20]),
    'lib/readme.txt': 'メモ\n',
    'lib/sub/inner1.png': png(40, 40, [200, 180, 90], [30, 30, 10]),
    'lib/sub/inner2.png': png(40, 60, [160, 90, 200], [20, 10, 40]),
    'lib/sub/deeper/one.png': png(24, 24),
    'lib/その他/': '',
  };
}

async function startLibrary(extra = {}) {
  const server = await startServer({
    frontEnd: true,
    files: libraryFiles(),
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')], ...extra }),
  });
  // Distinct modification times make the date sorts meaningful: gamma newest, alpha oldest.
  const t0 = Date.now() / 1000 - 3600;
  utimesSync(path.join(server.dir, 'lib/alpha.png'), t0, t0);
  utimesSync(path.join(server.dir, 'lib/beta.png'), t0 + 60, t0 + 60);
  utimesSync(path.join(server.dir, 'lib/gamma.png'), t0 + 120, t0 + 120);
  return server;
}

const cardNames = (page) => page.$$eval('.image-item', (els) => els.map((e) => e.dataset.filePath));
const crumbs = (page) => page.$$eval('#crumbs li', (els) => els.map((e) => e.textContent.trim()));

test('without a root directory the page welcomes the user and points to the settings', async () => {
  const server = await startServer({ frontEnd: true });
  const { context, page, problems } = await openPage(browser);
  try {
    await gotoLibrary(page, `${server.base}/`);
    const banner = page.locator('#first-run');
    await banner.waitFor();
    assert.match(await banner.textContent(), /まだ設定されていません/);
    assert.equal(await page.locator('#content').count(), 0);
    await saveScreenshot(page, 'first-run-desktop.png');
    await page.click('#first-run a[href="/settings"]');
    await page.waitForURL(`${server.base}/settings`);
    await page.locator('#panel-basic .empty-note').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('browsing into subfolders and back, switching views and sorts, choices remembered', async () => {
  const server = await startLibrary();
  const { context, page, problems } = await openPage(browser);
  try {
    await gotoLibrary(page, `${server.base}/`);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 3);
    assert.deepEqual(await cardNames(page), ['alpha.png', 'beta.png', 'gamma.png']);
    assert.match(await page.textContent('.image-stats'), /全 3 枚の画像を表示中（名前の昇順）/);
    await page.waitForFunction(() => [...document.querySelectorAll('.image-item img')].every((i) => i.classList.contains('loaded')));
    await saveScreenshot(page, 'library-desktop.png');

    // Into a subfolder through its chip, one level deeper, then back with the browser and the
    // breadcrumb.
    await page.click('#subfolders a[data-folder="sub"]');
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 2);
    assert.deepEqual(await cardNames(page), ['sub/inner1.png', 'sub/inner2.png']);
    assert.deepEqual(await crumbs(page), ['⌂ lib', 'sub']);
    await page.waitForFunction(() => document.querySelector('#folder-select').value === 'sub');
    await page.click('#subfolders a[data-folder="sub/deeper"]');
    await page.waitForFunction(() => document.querySelector('.image-item')?.dataset.filePath === 'sub/deeper/one.png');
    assert.deepEqual(await crumbs(page), ['⌂ lib', 'sub', 'deeper']);
    await page.goBack();
    await page.waitForFunction(() => document.querySelector('.crumb.current')?.textContent === 'sub');
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 2);
    await page.click('#crumbs a.crumb');
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 3);

    // The folder selector jumps between folders of one level.
    await page.selectOption('#folder-select', 'その他');
    await page.waitForFunction(() => document.querySelector('.crumb.current')?.textContent === 'その他');
    await page.locator('#content .no-selection').waitFor();
    await page.click('#crumbs a.crumb');
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 3);

    // Recursive listing includes the subfolders' images.
    await page.click('#recursive-toggle');
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 6);
    await page.click('#recursive-toggle');
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 3);

    // Grid sort by date, then columns (no new request needed).
    await page.selectOption('#sort-select', 'date_desc');
    await page.waitForFunction(() => document.querySelector('.image-item')?.dataset.filePath === 'gamma.png');
    assert.deepEqual(await cardNames(page), ['gamma.png', 'beta.png', 'alpha.png']);
    await page.selectOption('#columns-select', '3');
    assert.equal(await page.getAttribute('.image-grid', 'class'), 'image-grid columns-3');

    // The table lists every file and offers the size sorts.
    await page.click('[data-view="table"]');
    await page.waitForSelector('.file-table');
    const rows = () => page.$$eval('.file-row', (els) => els.map((e) => e.dataset.relPath));
    assert.equal((await rows()).length, 4);
    const sortValues = await page.$$eval('#sort-select option', (els) => els.map((e) => e.value));
    assert.ok(sortValues.includes('size_desc') && sortValues.includes('size_asc'));
    await page.selectOption('#sort-select', 'size_desc');
    await page.waitForFunction(() => document.querySelector('.file-stats')?.textContent.includes('サイズが大きい順'));
    assert.equal((await rows())[0], 'beta.png');
    assert.equal((await rows()).at(-1), 'readme.txt');

    // Everything chosen survives a reload of the page.
    await page.reload();
    await page.waitForSelector('.file-table');
    assert.equal(await page.$eval('#sort-select', (s) => s.value), 'size_desc');
    assert.equal((await rows())[0], 'beta.png');
    await page.click('[data-view="grid"]');
    await page.waitForSelector('.image-grid');
    assert.equal(await page.$eval('#sort-select', (s) => s.value), 'date_desc');
    assert.equal(await page.getAttribute('.image-grid', 'class'), 'image-grid columns-3');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('the viewer shows one image at a time and obeys the keyboard', async () => {
  const server = await startLibrary();
  const { context, page, problems } = await openPage(browser);
  try {
    await gotoLibrary(page, `${server.base}/`);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 3);
    const counter = () => page.textContent('.viewer-counter');
    const shown = () => page.$eval('.viewer-img', (i) => i.getAttribute('src'));

    await page.click('.image-item[data-file-path="alpha.png"] img');
    await page.waitForSelector('dialog.viewer[open]');
    assert.equal(await counter(), '1 / 3');
    assert.equal(await shown(), '/images/default/0/alpha.png');
    await page.keyboard.press('ArrowRight');
    assert.equal(await counter(), '2 / 3');
    assert.equal(await shown(), '/images/default/0/beta.png');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await counter(), '3 / 3');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await counter(), '2 / 3');
    await page.click('.viewer-prev');
    assert.equal(await counter(), '1 / 3');
    await page.click('.viewer-next');
    assert.equal(await counter(), '2 / 3');

    // "r" rotates through the specified route; the changed image is fetched anew.
    let rotateBody = null;
    await page.route('**/api/image/rotate', (route) => {
      rotateBody = route.request().postDataJSON();
      route.fulfill({
        contentType: 'application/json; charset=utf-8',
        body: JSON.stringify({ angle: 90, path: 'beta.png', success: true, timestamp: 1234567 }),
      });
    });
    await page.keyboard.press('r');
    // Seen once under a full run's load: the picture never changed. Say what did happen.
    await page.waitForFunction(() => document.querySelector('.viewer-img').getAttribute('src').endsWith('?t=1234567'))
      .catch(async (err) => {
        const state = await page.evaluate(() => ({
          focus: document.activeElement?.outerHTML.slice(0, 120),
          card: document.querySelector('.image-item[data-file-path="beta.png"] img')?.dataset.original,
          rotateButton: document.querySelector('.viewer-toolbar .btn-rotate-image')?.outerHTML.slice(0, 120),
        }));
        throw new Error(`${err.message}; rotation asked: ${JSON.stringify(rotateBody)}; viewer shows ${await shown()}; `
          + `${JSON.stringify(state)}; ${problems.join(' | ')}`);
      });
    assert.deepEqual(rotateBody, { root_idx: 0, path: 'beta.png', angle: 90 });
    // The card keeps the original's new address and asks for a new thumbnail too.
    assert.equal(await page.getAttribute('.image-item[data-file-path="beta.png"] img', 'data-original'),
      '/images/default/0/beta.png?t=1234567');
    assert.match(await page.getAttribute('.image-item[data-file-path="beta.png"] img', 'src'),
      /^\/api\/thumbnail\?root_idx=0&path=beta\.png&size=\d+&t=1234567$/);

    // "p" opens the padding dialog with the preset's defaults; the request carries them.
    let padBody = null;
    await page.route('**/api/image/pad', (route) => {
      padBody = route.request().postDataJSON();
      route.fulfill({
        contentType: 'application/json; charset=utf-8',
        body: JSON.stringify({
          height: 160, output_name: 'gamma.png', output_path: 'gamma.png', source_path: 'beta.png', success: true, width: 284,
        }),
      });
    });
    await page.keyboard.press('p');
    await page.waitForSelector('dialog.modal[open] .pad-canvas');
    assert.equal(await page.getAttribute('dialog.modal [role="radio"][data-value="16:9"]', 'aria-checked'), 'true');
    await page.click('dialog.modal .btn-primary');
    // Its own message (the rotation's may still be up), shown once the grid has been refreshed.
    await page.waitForSelector('.toast-success:has-text("余白を追加しました")');
    assert.deepEqual(padBody, {
      root_idx: 0, path: 'beta.png', ratio_w: 16, ratio_h: 9, target_w: 0, target_h: 0, color: '#ffffff', position: 'center',
    });

    // Delete asks first (the preset wants a confirmation); Escape closes only the question.
    await page.keyboard.press('Delete');
    await page.waitForSelector('dialog.modal[open]');
    assert.match(await page.textContent('dialog.modal[open]'), /「beta.png」をゴミ箱へ移動しますか？/);
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.modal', { state: 'detached' });
    assert.ok(await page.$('dialog.viewer[open]'));

    // Confirmed, the file goes through the delete route; the viewer moves on to the neighbour.
    let deleted = null;
    await page.route('**/api/delete/**', (route) => {
      deleted = `${route.request().method()} ${new URL(route.request().url()).pathname}${new URL(route.request().url()).search}`;
      route.fulfill({ contentType: 'text/html; charset=utf-8', body: '' });
    });
    await page.keyboard.press('Delete');
    await page.click('dialog.modal[open] .btn-danger');
    await page.waitForFunction(() => !document.querySelector('.image-item[data-file-path="beta.png"]'));
    assert.equal(deleted, 'DELETE /api/delete/beta.png?root_idx=0');
    assert.match(await page.textContent('.image-stats'), /全 2 枚/);
    assert.equal(await counter(), '2 / 2');
    assert.equal(await shown(), '/images/default/0/gamma.png');

    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.viewer:not([open])', { state: 'attached' });
    // Back on the grid, the card that was shown has the focus.
    await page.waitForFunction(() => document.activeElement?.dataset.filePath === 'gamma.png');

    // From the focused card the keyboard opens the viewer again.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.viewer[open]');
    assert.equal(await counter(), '1 / 2');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a phone-sized window shows the grid and a swipeable viewer', async () => {
  const server = await startLibrary();
  const { context, page, problems } = await openPage(browser, PHONE);
  try {
    await gotoLibrary(page, `${server.base}/`);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 3);
    await page.waitForFunction(() => [...document.querySelectorAll('.image-item img')].every((i) => i.classList.contains('loaded')));
    const columns = await page.$$eval('.image-item', (els) => new Set(els.map((e) => e.offsetTop)).size);
    assert.equal(columns, 2, 'three cards fill two rows of two');
    // Nothing may widen the page beyond the screen (the toolbar scrolls inside itself).
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 390);
    await saveScreenshot(page, 'library-phone.png');

    await page.tap('.image-item[data-file-path="alpha.png"] img');
    await page.waitForSelector('dialog.viewer[open]');
    // A leftward swipe shows the next image.
    await page.$eval('.viewer-stage', (stage) => {
      const opts = { bubbles: true, pointerType: 'touch', isPrimary: true, pointerId: 7 };
      stage.dispatchEvent(new PointerEvent('pointerdown', { ...opts, clientX: 300, clientY: 400 }));
      stage.dispatchEvent(new PointerEvent('pointerup', { ...opts, clientX: 120, clientY: 410 }));
    });
    assert.equal(await page.textContent('.viewer-counter'), '2 / 3');
    await saveScreenshot(page, 'viewer-phone.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a folder of 1000 images loads without layout shifts', async () => {
  const server = await startServer({
    frontEnd: true,
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')] }),
  });
  const lib = path.join(server.dir, 'lib');
  mkdirSync(lib, { recursive: true });
  for (let i = 0; i < 1000; i++) {
    const wide = i % 3 === 0;
    writeFileSync(path.join(lib, `img_${String(i).padStart(4, '0')}.png`),
      png(wide ? 36 : 24, wide ? 24 : 36, [(i * 7) % 255, (i * 13) % 255, 180], [20, 20, 30]));
  }
  const { context, page, problems } = await openPage(browser);
  try {
    await countLayoutShifts(page);
    await gotoLibrary(page, `${server.base}/`);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 1000);
    assert.match(await page.textContent('.image-stats'), /1000 枚を表示中/);
    // Only the images near the screen are fetched at first.
    await page.waitForFunction(() => document.querySelectorAll('.image-item img.loaded').length > 0);
    const loadedEarly = await page.$$eval('.image-item img.loaded', (els) => els.length);
    assert.ok(loadedEarly < 1000, `lazy loading fetched ${loadedEarly} images at once`);
    // Down to the end and back, letting the images arrive on the way.
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.waitForFunction(() => document.querySelector('.image-item:last-child img.loaded'));
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForFunction(() => document.querySelector('.image-item:first-child img.loaded'));
    const shift = await page.evaluate(() => window.__shift);
    assert.equal(shift, 0, `cumulative layout shift ${shift}`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
