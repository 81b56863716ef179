// A folder of more than one answer's worth of images: the grid states the total, reaches the rest
// by scrolling (or the button), the viewer steps past the first thousand, and only thumbnails are
// fetched for the grid.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot, SCREENS, gotoLibrary,
} from './helpers.mjs';
import { png } from './fixtures.mjs';

const COUNT = 1234;
const THREE_STEPS = 2100;
let browser;
let server;
before(async () => {
  browser = await launchBrowser();
  server = await startServer({
    frontEnd: true,
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')] }),
  });
  const lib = path.join(server.dir, 'lib');
  mkdirSync(lib, { recursive: true });
  const image = png(30, 20, [120, 140, 200], [20, 20, 40]);
  for (let i = 0; i < COUNT; i++) writeFileSync(path.join(lib, `img_${String(i).padStart(4, '0')}.png`), image);
  // Three steps' worth, for scrolling that keeps to the end.
  mkdirSync(path.join(lib, 'three-steps'));
  for (let i = 0; i < THREE_STEPS; i++) {
    writeFileSync(path.join(lib, 'three-steps', `p_${String(i).padStart(4, '0')}.png`), image);
  }
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const stats = (page) => page.textContent('.image-stats div');

for (const [label, screen] of SCREENS) {
  test(`${label}: the grid states the total and reaches every image`, async () => {
    const { context, page, problems } = await openPage(browser, screen);
    const requested = [];
    page.on('request', (req) => requested.push(new URL(req.url())));
    try {
      await gotoLibrary(page, `${server.base}/`);
      await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 1000);
      assert.equal(await stats(page), `全 1,234 枚中 1,000 枚を表示中（名前の昇順）`);
      // Screen readers hear the final count, not the server's line for the first answer.
      assert.equal(await page.textContent('#content-status'), await stats(page));
      assert.equal(await page.textContent('.grid-more-btn'), 'さらに表示（残り 234 枚）');
      await page.waitForFunction(() => document.querySelector('.image-item img.loaded'));
      // The first screen asked for thumbnails only, and only for what is near the screen.
      const images = requested.filter((u) => u.pathname === '/api/thumbnail');
      assert.ok(images.length > 0 && images.length < 120, `${images.length} thumbnails at first`);
      assert.equal(requested.filter((u) => u.pathname.startsWith('/images/')).length, 0);
      // The first thousand in two answers, a first screen's worth and then the rest, however the
      // page sets itself up.
      const grids = requested.filter((u) => u.pathname === '/api/images')
        .map((u) => `more=${u.searchParams.get('more')} limit=${u.searchParams.get('limit')}`);
      assert.deepEqual(grids, ['more=null limit=60', 'more=60 limit=940']);
      await saveScreenshot(page, `large-folder-top-${label}.png`);

      // Scrolling to the end brings the rest by itself.
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      await page.waitForFunction((n) => document.querySelectorAll('.image-item').length === n, COUNT);
      assert.equal(await stats(page), `全 1,234 枚の画像を表示中（名前の昇順）`);
      await page.waitForFunction(() => document.querySelector('#content-status').textContent
        === '全 1,234 枚の画像を表示中（名前の昇順）');
      assert.equal(await page.$eval('.image-item:last-child', (c) => c.dataset.filePath), 'img_1233.png');
      const more = requested.filter((u) => u.pathname === '/api/images' && u.searchParams.get('more'));
      assert.deepEqual(more.map((u) => u.searchParams.get('more')), ['60', '1000']);
      assert.equal(await page.isVisible('.grid-more-btn'), false);
      assert.equal(await page.textContent('.grid-more-text'), '全 1,234 枚を表示しました');
      const paths = await page.$$eval('.image-item', (els) => els.map((e) => e.dataset.filePath));
      assert.equal(new Set(paths).size, COUNT);
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      await page.waitForFunction(() => document.querySelector('.image-item:last-child img.loaded'));
      // Down there too, and on the way, only thumbnails were fetched.
      assert.equal(requested.filter((u) => u.pathname.startsWith('/images/')).length, 0);
      assert.ok(await page.$$eval('.image-item img[src]', (els) => els.every((i) => i.getAttribute('src').startsWith('/api/thumbnail?'))));
      await saveScreenshot(page, `large-folder-end-${label}.png`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
}

test('desktop: the viewer steps past the first thousand, and the button fetches the next step', async () => {
  const { context, page, problems } = await openPage(browser, SCREENS[1][1]);
  try {
    await gotoLibrary(page, `${server.base}/`);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 1000);
    await page.focus('.image-item');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.viewer[open]');
    assert.equal(await page.textContent('.viewer-counter'), '1 / 1234');
    await page.keyboard.press('End');
    await page.waitForFunction(() => document.querySelector('.viewer-counter').textContent === '1000 / 1234');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.viewer-counter').textContent === '1001 / 1234');
    assert.equal(await page.textContent('.viewer-name'), 'img_1000.png');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog.viewer').open);
    assert.equal(await page.$$eval('.image-item', (els) => els.length), COUNT);

    // A new sort starts over with the first thousand; the button brings the rest.
    await page.selectOption('#sort-select', 'descending');
    // The head of the answer shows first; the rest of the thousand follows.
    await page.waitForFunction(() => document.querySelector('.image-item')?.dataset.filePath === 'img_1233.png');
    await page.waitForSelector('.grid-more-btn');
    assert.equal(await page.$$eval('.image-item', (els) => els.length), 1000);
    // Pressed where it is (scrolling to it would fetch the next step by itself).
    await page.$eval('.grid-more-btn', (b) => b.click());
    await page.waitForFunction((n) => document.querySelectorAll('.image-item').length === n, COUNT);
    assert.equal(await page.$eval('.image-item:last-child', (c) => c.dataset.filePath), 'img_0000.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('phone: held at the end while the cards go in, the grid goes on to the last step', async () => {
  const { context, page, problems } = await openPage(browser, SCREENS[0][1]);
  try {
    await gotoLibrary(page, `${server.base}/#r=0&f=three-steps`);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 1000);
    // Every frame scrolls to the very end (the End key held, a thumb on the scroll bar): the end
    // of the grid never leaves the screen while the next step goes in.
    await page.evaluate(() => {
      const pin = () => {
        window.scrollTo(0, document.documentElement.scrollHeight);
        if (!window.unpin) requestAnimationFrame(pin);
      };
      pin();
    });
    await page.waitForFunction((n) => document.querySelectorAll('.image-item').length === n, THREE_STEPS);
    await page.evaluate(() => { window.unpin = true; });
    assert.equal(await page.textContent('.grid-more-text'), '全 2,100 枚を表示しました');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('desktop: a remembered table view asks for the file list only, and reaches every file', async () => {
  const { context, page, problems } = await openPage(browser, SCREENS[1][1]);
  const requested = [];
  page.on('request', (req) => requested.push(new URL(req.url())));
  try {
    await page.addInitScript(() => localStorage.setItem('vuzel.view', JSON.stringify('table')));
    await gotoLibrary(page, `${server.base}/`);
    await page.waitForSelector('#content table');
    const fileStats = () => page.textContent('.file-stats div');
    assert.equal(await fileStats(), '全 1,234 件中 1,000 件のファイルを表示中（名前の昇順）');
    assert.equal(await page.textContent('.grid-more-btn'), 'さらに表示（残り 234 件）');
    // The count is announced for the table too.
    await page.waitForFunction(() => document.querySelector('#content-status').textContent
      === document.querySelector('.file-stats div').textContent);
    assert.equal(requested.filter((u) => u.pathname === '/api/images').length, 0);
    assert.equal(requested.filter((u) => u.pathname === '/api/files').length, 1);

    // Scrolling to the end brings the rest of the files, as in the grid.
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.waitForFunction((n) => document.querySelectorAll('.file-row').length === n, COUNT);
    assert.equal(await fileStats(), '全 1,234 件のファイルを表示中（名前の昇順）');
    assert.equal(await page.textContent('.grid-more-text'), '全 1,234 件を表示しました');
    assert.equal(await page.$eval('.file-row:last-child', (r) => r.dataset.relPath), 'img_1233.png');
    const more = requested.filter((u) => u.pathname === '/api/files' && u.searchParams.get('more'));
    assert.deepEqual(more.map((u) => u.searchParams.get('more')), ['1000']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
