// The viewer on a phone (390x844, touch) and a laptop (1280x800): Back closes it and nothing else,
// real swipes, zoom and pan, the thumbnail first and the original after, the information panel
// that stays open, keyboard help, and keys that only act on the focused card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot, SCREENS, PHONE, DESKTOP, touchGesture, line,
  gotoLibrary,
} from './helpers.mjs';
import { png } from './fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

function files() {
  return {
    'lib/alpha.png': png(1200, 800, [80, 130, 220], [10, 20, 60]),
    'lib/beta.png': png(800, 1200, [220, 90, 90], [40, 10, 10]),
    'lib/gamma.png': png(600, 600, [90, 200, 120], [10, 40, 20]),
    'lib/sub/inner.png': png(400, 300, [200, 180, 90], [30, 30, 10]),
  };
}

async function startLibrary(extra = {}) {
  return startServer({
    frontEnd: true,
    files: files(),
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')], ...extra }),
  });
}

async function openLibrary(server, screen, hash = '') {
  const opened = await openPage(browser, screen);
  await gotoLibrary(opened.page, `${server.base}/${hash}`);
  await opened.page.waitForFunction(() => document.querySelector('.image-item img.loaded'));
  return opened;
}

async function openViewer(page, rel) {
  await page.click(`.image-item[data-file-path="${rel}"] img`, { position: { x: 12, y: 12 } });
  await page.waitForSelector('dialog.viewer[open]');
}

const counter = (page) => page.textContent('.viewer-counter');
const isOpen = (page) => page.evaluate(() => document.querySelector('dialog.viewer').open);
const scale = (page) => page.$eval('.viewer-frame', (f) => {
  const m = new DOMMatrixReadOnly(getComputedStyle(f).transform);
  return m.a;
});
const stageBox = (page) => page.$eval('.viewer-stage', (s) => {
  const r = s.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
});

for (const [label, screen] of SCREENS) {
  test(`${label}: Back closes the viewer and stays in the folder`, async () => {
    const server = await startLibrary();
    const { context, page, problems } = await openLibrary(server, screen);
    try {
      // Into a subfolder, so that leaving the folder would be visible.
      await page.click('#subfolders a[data-folder="sub"]');
      await page.waitForFunction(() => document.querySelector('.image-item')?.dataset.filePath === 'sub/inner.png');
      await page.waitForFunction(() => document.querySelector('.image-item img.loaded'));
      await openViewer(page, 'sub/inner.png');
      await page.goBack();
      await page.waitForFunction(() => !document.querySelector('dialog.viewer').open);
      assert.equal(await page.textContent('.crumb.current'), 'sub');
      assert.match(page.url(), /#r=0&f=sub$/);
      assert.equal(await page.$eval('.image-item', (c) => c.dataset.filePath), 'sub/inner.png');

      // Closed by its own button, the viewer leaves no entry behind: the next Back leaves the folder.
      await openViewer(page, 'sub/inner.png');
      await page.click('.viewer-close');
      await page.waitForFunction(() => !document.querySelector('dialog.viewer').open);
      await page.waitForTimeout(200);
      await page.goBack();
      await page.waitForFunction(() => document.querySelector('.crumb.current')?.textContent.includes('lib'));
      await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 3);
      assert.equal(await isOpen(page), false);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await server.stop();
    }
  });
}

test('phone: real swipes step through images and a downward swipe closes the viewer', async () => {
  const server = await startLibrary();
  const { context, page, problems } = await openLibrary(server, PHONE);
  try {
    await page.tap('.image-item[data-file-path="alpha.png"] img');
    await page.waitForSelector('dialog.viewer[open]');
    assert.equal(await page.$eval('.viewer-stage', (s) => getComputedStyle(s).touchAction), 'none');
    const box = await stageBox(page);
    const cx = box.x + box.w / 2;
    const cy = box.y + box.h / 2;
    await touchGesture(page, line(cx + 120, cy, cx - 120, cy + 10));
    await page.waitForFunction(() => document.querySelector('.viewer-counter').textContent === '2 / 3');
    await touchGesture(page, line(cx - 120, cy, cx + 120, cy));
    await page.waitForFunction(() => document.querySelector('.viewer-counter').textContent === '1 / 3');
    await saveScreenshot(page, 'viewer-swipe-phone.png');
    await touchGesture(page, line(cx, cy - 100, cx + 5, cy + 200));
    await page.waitForFunction(() => !document.querySelector('dialog.viewer').open);
    // Closed by the swipe, the viewer's history entry is gone too.
    await page.waitForTimeout(200);
    assert.match(page.url(), /#r=0$/);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('phone: double tap, pinch and one-finger pan zoom the picture; swipes wait until it is fitted again', async () => {
  const server = await startLibrary();
  const { context, page, problems } = await openLibrary(server, PHONE);
  try {
    await page.tap('.image-item[data-file-path="alpha.png"] img');
    await page.waitForSelector('dialog.viewer.has-original');
    const box = await stageBox(page);
    const cx = box.x + box.w / 2;
    const cy = box.y + box.h / 2;
    // Double tap: zoomed in around the tap.
    await touchGesture(page, [[[cx, cy]]], [[[cx, cy]]]);
    await page.waitForFunction(() => document.querySelector('.viewer-stage').classList.contains('zoomed'));
    await page.waitForTimeout(300);
    assert.ok(await scale(page) >= 2.5);
    assert.match(await page.textContent('.viewer-zoom-level'), /^\d+%$/);
    // A one-finger move now pans instead of changing the image.
    const before = await page.$eval('.viewer-frame', (f) => getComputedStyle(f).transform);
    await touchGesture(page, line(cx + 100, cy, cx - 100, cy));
    assert.equal(await counter(page), '1 / 3');
    assert.notEqual(await page.$eval('.viewer-frame', (f) => getComputedStyle(f).transform), before);
    await saveScreenshot(page, 'viewer-zoomed-phone.png');
    // Double tap again: fitted.
    await touchGesture(page, [[[cx, cy]]], [[[cx, cy]]]);
    await page.waitForFunction(() => !document.querySelector('.viewer-stage').classList.contains('zoomed'));
    // Pinch open with two fingers.
    const steps = Array.from({ length: 9 }, (_, i) => [[cx - 30 - i * 12, cy], [cx + 30 + i * 12, cy]]);
    await touchGesture(page, steps);
    const pinched = await scale(page);
    assert.ok(pinched > 2.5 && pinched < 5, `pinched to ${pinched}`);
    // Back to fitted, a swipe steps again.
    await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: '0', bubbles: true })));
    await page.waitForFunction(() => !document.querySelector('.viewer-stage').classList.contains('zoomed'));
    await touchGesture(page, line(cx + 120, cy, cx - 120, cy));
    await page.waitForFunction(() => document.querySelector('.viewer-counter').textContent === '2 / 3');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('desktop: wheel, double click, keys and 1:1 zoom; dragging pans a zoomed picture', async () => {
  const server = await startLibrary();
  const { context, page, problems } = await openLibrary(server, DESKTOP);
  try {
    await openViewer(page, 'alpha.png');
    await page.waitForSelector('dialog.viewer.has-original');
    const box = await stageBox(page);
    const cx = box.x + box.w / 2;
    const cy = box.y + box.h / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.wheel(0, -400);
    await page.waitForFunction(() => document.querySelector('.viewer-stage').classList.contains('zoomed'));
    const wheeled = await scale(page);
    assert.ok(wheeled > 1.2, `wheel zoomed to ${wheeled}`);
    // The arrows step aside while the picture is zoomed.
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.viewer-next')).opacity === '0');

    // Dragging moves the picture; the drag's end neither closes the viewer nor hides its bars.
    const t0 = await page.$eval('.viewer-frame', (f) => new DOMMatrixReadOnly(getComputedStyle(f).transform).e);
    await page.mouse.down();
    await page.mouse.move(cx - 150, cy, { steps: 6 });
    await page.mouse.up();
    const t1 = await page.$eval('.viewer-frame', (f) => new DOMMatrixReadOnly(getComputedStyle(f).transform).e);
    assert.ok(t1 < t0 - 50, `panned from ${t0} to ${t1}`);
    assert.equal(await isOpen(page), true);
    assert.equal(await page.$eval('dialog.viewer', (d) => d.classList.contains('chrome-hidden')), false);

    // Keys: 0 fits, + and - step, the 1:1 button shows one image pixel per screen pixel.
    await page.keyboard.press('0');
    await page.waitForFunction(() => !document.querySelector('.viewer-stage').classList.contains('zoomed'));
    await page.keyboard.press('+');
    await page.waitForTimeout(300);
    assert.ok(Math.abs(await scale(page) - 1.5) < 0.01);
    await page.keyboard.press('-');
    await page.waitForTimeout(300);
    assert.ok(Math.abs(await scale(page) - 1) < 0.01);
    await page.click('.viewer-actual');
    await page.waitForTimeout(300);
    const fit = await page.$eval('.viewer-frame', (f) => Math.min(f.clientWidth / 1200, f.clientHeight / 800));
    assert.ok(Math.abs(await scale(page) - 1 / fit) < 0.01, 'one image pixel per screen pixel');
    assert.equal(await page.textContent('.viewer-zoom-level'), `${Math.round(100 / fit)}%`);
    await saveScreenshot(page, 'viewer-actual-size-desktop.png');
    // Escape first fits the picture, then closes.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.viewer-stage').classList.contains('zoomed'));
    assert.equal(await isOpen(page), true);
    // A double click zooms in, another back out; a new image starts fitted.
    await page.mouse.dblclick(cx, cy);
    await page.waitForFunction(() => document.querySelector('.viewer-stage').classList.contains('zoomed'));
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.viewer-counter').textContent === '2 / 3');
    assert.equal(await page.$eval('.viewer-stage', (s) => s.classList.contains('zoomed')), false);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog.viewer').open);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

for (const [label, screen] of SCREENS) {
  test(`${label}: the thumbnail shows at once and the original replaces it`, async () => {
    const server = await startLibrary();
    const { context, page, problems } = await openPage(browser, screen);
    const originals = [];
    page.on('request', (req) => {
      if (new URL(req.url()).pathname.startsWith('/images/default/')) originals.push(new URL(req.url()).pathname);
    });
    // The original arrives late, so the thumbnail's moment can be seen.
    let release;
    const gate = new Promise((r) => { release = r; });
    await page.route('**/images/default/0/beta.png', async (route) => {
      await gate;
      await route.continue();
    });
    try {
      await gotoLibrary(page, `${server.base}/`);
      await page.waitForFunction(() => document.querySelectorAll('.image-item img.loaded').length === 3);
      // The grid fetched thumbnails only, at the screen's pixel density.
      assert.deepEqual(originals, []);
      const side = screen === PHONE ? 640 : 320;
      const src = await page.getAttribute('.image-item[data-file-path="beta.png"] img', 'src');
      assert.equal(src, `/api/thumbnail?root_idx=0&path=beta.png&size=${side}`);
      assert.equal(await page.$eval('.image-item[data-file-path="beta.png"] img', (i) => i.naturalHeight),
        side);

      if (screen === PHONE) await page.tap('.image-item[data-file-path="beta.png"] img');
      else await openViewer(page, 'beta.png');
      await page.waitForSelector('dialog.viewer.is-loading');
      assert.equal(await page.getAttribute('.viewer-preview', 'src'), src);
      assert.equal(await page.$eval('.viewer-preview', (i) => i.complete && i.naturalWidth > 0), true);
      assert.equal(await page.$eval('.viewer-preview', (i) => getComputedStyle(i).visibility), 'visible');
      await saveScreenshot(page, `viewer-thumbnail-first-${label}.png`);
      release();
      await page.waitForSelector('dialog.viewer.has-original');
      assert.equal(await page.getAttribute('.viewer-img', 'src'), '/images/default/0/beta.png');
      assert.equal(await page.$eval('.viewer-preview', (i) => getComputedStyle(i).visibility), 'hidden');
      assert.ok(originals.includes('/images/default/0/beta.png'));
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await server.stop();
    }
  });
}

test('desktop: the information panel stays open beside the picture while stepping', async () => {
  const server = await startLibrary();
  const { context, page, problems } = await openLibrary(server, DESKTOP);
  try {
    let metadataCalls = 0;
    page.on('request', (req) => { if (req.url().includes('/api/images/metadata')) metadataCalls += 1; });
    await openViewer(page, 'alpha.png');
    await page.keyboard.press('i');
    await page.waitForFunction(() => document.querySelector('.viewer-info-name')?.textContent === 'alpha.png');
    await page.waitForFunction(() => document.querySelector('.viewer-info dl'));
    assert.equal(await page.$('dialog.modal[open]'), null, 'no dialog on top of the viewer');
    const layout = await page.evaluate(() => {
      const stage = document.querySelector('.viewer-stage').getBoundingClientRect();
      const panel = document.querySelector('.viewer-info').getBoundingClientRect();
      return { stageRight: stage.right, panelLeft: panel.left, panelRight: panel.right };
    });
    assert.ok(layout.panelLeft >= layout.stageRight - 1, 'the panel is beside the picture');
    assert.equal(Math.round(layout.panelRight), 1280);
    assert.match(await page.textContent('.viewer-info'), /1200 × 800 px/);
    await saveScreenshot(page, 'viewer-info-desktop.png');

    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.viewer-info-name')?.textContent === 'beta.png');
    await page.waitForFunction(() => /800 × 1200 px/.test(document.querySelector('.viewer-info').textContent));
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => /1200 × 800 px/.test(document.querySelector('.viewer-info').textContent));
    assert.equal(metadataCalls, 2, 'each image is read once');

    // Closed and opened again, the viewer keeps the panel as it was left; i closes it.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog.viewer').open);
    await openViewer(page, 'gamma.png');
    await page.waitForFunction(() => document.querySelector('.viewer-info-name')?.textContent === 'gamma.png');
    await page.keyboard.press('i');
    await page.waitForSelector('.viewer-info[hidden]', { state: 'attached' });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('desktop: ? shows the keys of the grid and the viewer', async () => {
  const server = await startLibrary({
    actions: [{ name: '外部エディタで開く', icon: '🖌️', command: 'true', shortcut: 'e' }],
  });
  const { context, page, problems } = await openLibrary(server, DESKTOP);
  try {
    await page.focus('.image-item[data-file-path="alpha.png"]');
    await page.keyboard.press('?');
    await page.waitForSelector('dialog.modal[open] .key-help');
    const text = await page.textContent('dialog.modal[open]');
    assert.match(text, /キーボード操作/);
    for (const want of ['選んだ画像をビューアーで開く', '拡大 / 縮小', '情報パネルを開く / 閉じる',
      '画像を時計回りに90°回転', '外部エディタで開く', 'Delete / Backspace']) {
      assert.ok(text.includes(want), want);
    }
    await saveScreenshot(page, 'key-help-desktop.png');
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.modal', { state: 'detached' });
    // From the viewer too; Escape closes the help, not the viewer.
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.viewer[open]');
    await page.keyboard.press('?');
    await page.waitForSelector('dialog.modal[open] .key-help');
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.modal', { state: 'detached' });
    assert.equal(await isOpen(page), true);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('desktop: keys act on the focused card only, never on the one under a resting mouse', async () => {
  // Deleting without a confirmation makes a stray key most costly.
  const server = await startLibrary({
    preset_actions: { delete: { enabled: true, confirm: false } },
  });
  const { context, page, problems } = await openLibrary(server, DESKTOP);
  try {
    const deleted = [];
    await page.route('**/api/delete/**', (route) => {
      deleted.push(new URL(route.request().url()).pathname);
      route.fulfill({ contentType: 'text/html; charset=utf-8', body: '' });
    });
    await page.hover('.image-item[data-file-path="beta.png"]');
    for (const key of ['Backspace', 'Delete', 'r']) await page.keyboard.press(key);
    await page.waitForTimeout(300);
    assert.deepEqual(deleted, []);
    assert.equal(await page.$('dialog.modal[open]'), null);

    // The focused card is marked, and it is the one the keys act on.
    await page.focus('.image-item[data-file-path="gamma.png"]');
    assert.notEqual(await page.$eval('.image-item[data-file-path="gamma.png"]', (c) => getComputedStyle(c).boxShadow), 'none');
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => !document.querySelector('.image-item[data-file-path="gamma.png"]'));
    assert.deepEqual(deleted, ['/api/delete/gamma.png']);
    assert.ok(await page.$('.image-item[data-file-path="beta.png"]'));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
