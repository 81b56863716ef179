// The image edits from the browser against the real server: the grid's rotate, WebP, pad and
// whiten buttons on a real file, and the annotation editor (drawing, cropping, undo, text, the
// unsaved-changes warning, saving as a new file and over the image) with a mouse and with touch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot, gotoLibrary,
} from './helpers.mjs';
import { png, readPng } from './fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const PHONE = { viewport: { width: 390, height: 844 }, mobile: true };
const DESKTOP = { viewport: { width: 1280, height: 800 } };

const on = { enabled: true, confirm: false };
const PRESETS = {
  download: on, clipboard: on, delete: on, rotate: on, pad: on, whiten: on,
  webp: { ...on, quality: 85 },
};

async function startLibrary() {
  return startServer({
    frontEnd: true,
    files: { 'lib/photo.png': png(60, 40, [40, 90, 200], [200, 220, 240]) },
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')], preset_actions: PRESETS }),
  });
}

const libFile = (server, name) => path.join(server.dir, 'lib', name);
const pngSize = (file) => {
  const { width, height } = readPng(readFileSync(file));
  return [width, height];
};
const card = (name) => `.image-item[data-file-path="${name}"]`;

async function waitFor(predicate, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (!(await predicate())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Card buttons show while the pointer is over the card.
async function clickCardButton(page, name, button) {
  await page.hover(card(name));
  await page.click(`${card(name)} ${button}`);
}

// Presses the primary button of the top-most modal dialog.
async function confirmTopModal(page, label) {
  const button = page.locator('dialog.modal[open] .modal-actions .btn', { hasText: label }).last();
  await button.click();
}

test('the grid buttons rotate, convert, pad and whiten the real file', async () => {
  const server = await startLibrary();
  const { context, page, problems } = await openPage(browser, DESKTOP);
  try {
    await gotoLibrary(page, `${server.base}/`);
    await page.locator(card('photo.png')).waitFor();

    await clickCardButton(page, 'photo.png', '.btn-rotate-image');
    await waitFor(() => pngSize(libFile(server, 'photo.png'))[0] === 40, 'the rotated file');
    assert.deepEqual(pngSize(libFile(server, 'photo.png')), [40, 60]);
    // The card shows the turned picture: its thumbnail is asked for anew, with the file's version.
    await page.waitForFunction(() => new URL(document.querySelector('.image-item img').src).searchParams.has('t'));

    await clickCardButton(page, 'photo.png', '.btn-webp-image');
    await page.locator(card('photo.webp')).waitFor();

    await clickCardButton(page, 'photo.png', '.btn-pad-image');
    await page.locator('dialog.modal[open] .pad-canvas').waitFor();
    await saveScreenshot(page, 'edits-pad-dialog.png');
    await confirmTopModal(page, '余白を追加');
    await page.locator(card('photo_pad.png')).waitFor();
    // 16:9 around the turned 40 x 60 image, white by default.
    assert.deepEqual(pngSize(libFile(server, 'photo_pad.png')), [107, 60]);

    await clickCardButton(page, 'photo.png', '.btn-whiten-image');
    await page.locator('dialog.modal[open] .whiten-canvas').waitFor();
    await confirmTopModal(page, '白色化する');
    await page.locator(card('photo_white.png')).waitFor();
    assert.ok(existsSync(libFile(server, 'photo_white.png')));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

// Drags with the mouse between two points given as fractions of the element's box.
async function drag(page, locator, from, to) {
  const box = await locator.boundingBox();
  const at = ([fx, fy]) => [box.x + box.width * fx, box.y + box.height * fy];
  await page.mouse.move(...at(from));
  await page.mouse.down();
  for (let i = 1; i <= 6; i++) {
    await page.mouse.move(
      box.x + box.width * (from[0] + ((to[0] - from[0]) * i) / 6),
      box.y + box.height * (from[1] + ((to[1] - from[1]) * i) / 6),
    );
  }
  await page.mouse.up();
}

// The same with touch: the browser turns these into pointer events of type "touch". The finger
// rests before it lifts, as a hand does after drawing: a quick lift would start a fling, and
// the browser swallows the next tap that stops a fling.
async function touchDrag(cdp, locator, from, to) {
  const box = await locator.boundingBox();
  const point = (fx, fy) => ({ x: box.x + box.width * fx, y: box.y + box.height * fy, id: 1 });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point(...from)] });
  for (let i = 1; i <= 6; i++) {
    await cdp.send('Input.dispatchTouchEvent', {
      type: 'touchMove',
      touchPoints: [point(from[0] + ((to[0] - from[0]) * i) / 6, from[1] + ((to[1] - from[1]) * i) / 6)],
    });
  }
  await new Promise((r) => setTimeout(r, 200));
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [point(...to)] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

async function openEditor(page, name, { tap = false, screenshot = '' } = {}) {
  const img = page.locator(`${card(name)} img`);
  if (tap) await img.tap();
  else await img.click();
  await page.locator('dialog.viewer[open] .viewer-edit').waitFor();
  if (screenshot) await saveScreenshot(page, screenshot);
  if (tap) await page.locator('.viewer-edit').tap();
  else await page.click('.viewer-edit');
  const overlay = page.locator('dialog.editor[open] .editor-overlay');
  await overlay.waitFor();
  return overlay;
}

const editorSize = (page) => page.$eval('dialog.editor .editor-canvas', (c) => [c.width, c.height]);

test('the editor draws, crops and saves a new file that appears in the grid', async () => {
  const server = await startServer({
    frontEnd: true,
    files: { 'lib/photo.png': png(400, 300, [200, 200, 200], [230, 230, 230]) },
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')], preset_actions: PRESETS }),
  });
  const { context, page, problems } = await openPage(browser, DESKTOP);
  try {
    await gotoLibrary(page, `${server.base}/`);
    const overlay = await openEditor(page, 'photo.png', { screenshot: 'viewer-desktop-edit.png' });
    assert.deepEqual(await editorSize(page), [400, 300]);
    assert.ok(await page.isDisabled('.editor-undo'));

    // A red pen stroke across the middle, then a rectangle; undo takes the rectangle back and
    // redo restores it.
    await drag(page, overlay, [0.3, 0.5], [0.7, 0.5]);
    await page.click('.editor-tool[data-tool="rect"]');
    await drag(page, overlay, [0.4, 0.4], [0.6, 0.6]);
    await page.click('.editor-undo');
    assert.ok(!(await page.isDisabled('.editor-redo')));
    await page.click('.editor-redo');
    assert.ok(await page.isDisabled('.editor-redo'));

    // Text through its small dialog.
    await page.click('.editor-tool[data-tool="text"]');
    const box = await overlay.boundingBox();
    await page.mouse.click(box.x + box.width * 0.3, box.y + box.height * 0.3);
    await page.locator('dialog.modal[open] input[name="text"]').fill('メモ');
    await confirmTopModal(page, '追加');

    // Crop to the middle half.
    await page.keyboard.press('c');
    await drag(page, overlay, [0.25, 0.25], [0.75, 0.75]);
    await page.locator('.editor-crop-apply').click();
    const [w, h] = await editorSize(page);
    assert.ok(Math.abs(w - 200) <= 2 && Math.abs(h - 150) <= 2, `cropped to ${w} x ${h}`);
    assert.match(await page.textContent('.editor-size'), new RegExp(`${w} × ${h}`));
    await saveScreenshot(page, 'editor-desktop.png');

    // Leaving with changes asks first; keeping on editing is the safe answer.
    await page.click('.editor-close');
    await page.locator('dialog.modal[open]', { hasText: '保存していない変更があります' }).waitFor();
    await confirmTopModal(page, 'キャンセル');
    assert.equal(await page.locator('dialog.editor[open]').count(), 1);

    await page.click('.editor-save-new');
    const nameInput = page.locator('dialog.modal[open] input[name="new_name"]');
    assert.equal(await nameInput.inputValue(), 'photo_edited.png');
    await confirmTopModal(page, '保存');
    await page.locator(card('photo_edited.png')).waitFor({ state: 'attached' });
    await page.waitForFunction(() => !document.querySelector('dialog.editor.is-dirty'));

    const saved = readPng(readFileSync(libFile(server, 'photo_edited.png')));
    assert.deepEqual([saved.width, saved.height], [w, h]);
    const redAt = (x, y) => {
      const i = (y * saved.width + x) * 4;
      return saved.pixels[i] > 200 && saved.pixels[i + 1] < 100 && saved.pixels[i + 2] < 100;
    };
    // The stroke crosses the middle row of the crop.
    let red = 0;
    for (let x = 0; x < saved.width; x++) if (redAt(x, Math.round(saved.height / 2))) red += 1;
    assert.ok(red > saved.width / 2, `red pixels on the middle row: ${red}`);
    assert.deepEqual(pngSize(libFile(server, 'photo.png')), [400, 300]);

    // Saved: closing asks nothing.
    await page.click('.editor-close');
    await page.locator('dialog.editor').waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('on a phone the editor draws and crops by touch and saves over the image', async () => {
  const server = await startServer({
    frontEnd: true,
    files: { 'lib/snap.png': png(300, 400, [30, 30, 30], [90, 90, 90]) },
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')], preset_actions: PRESETS }),
  });
  const { context, page, problems } = await openPage(browser, PHONE);
  try {
    await gotoLibrary(page, `${server.base}/`);
    const overlay = await openEditor(page, 'snap.png', { tap: true, screenshot: 'viewer-phone-edit.png' });
    const cdp = await context.newCDPSession(page);
    await page.locator('.editor-swatch[data-color="#ffcc00"]').tap();
    await touchDrag(cdp, overlay, [0.2, 0.5], [0.8, 0.5]);
    await page.waitForSelector('dialog.editor.is-dirty');
    await page.locator('.editor-tool[data-tool="crop"]').tap();
    await touchDrag(cdp, overlay, [0.1, 0.1], [0.9, 0.9]);
    await page.locator('.editor-crop-apply').tap();
    const [w, h] = await editorSize(page);
    assert.ok(w < 300 && h < 400 && w > 200, `cropped to ${w} x ${h}`);
    await saveScreenshot(page, 'editor-phone.png');

    await page.locator('.editor-save-over').tap();
    await page.locator('dialog.modal[open]', { hasText: '上書きしますか' }).waitFor();
    await confirmTopModal(page, '上書き保存');
    await page.waitForFunction(() => !document.querySelector('dialog.editor.is-dirty'));
    const saved = readPng(readFileSync(libFile(server, 'snap.png')));
    assert.deepEqual([saved.width, saved.height], [w, h]);
    const yellow = (x, y) => {
      const i = (y * w + x) * 4;
      return saved.pixels[i] > 200 && saved.pixels[i + 1] > 150 && saved.pixels[i + 2] < 80;
    };
    let found = false;
    for (let y = Math.round(h / 2) - 4; y <= Math.round(h / 2) + 4; y++) found ||= yellow(Math.round(w / 2), y);
    assert.ok(found, 'the yellow stroke is in the stored image');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
