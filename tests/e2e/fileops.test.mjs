// File operations from the library page against the real server: uploads with their progress,
// the folder menu (bulk rename, copy and move, ZIP download, delete) and the recycle bin on the
// settings page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot, gotoLibrary,
} from './helpers.mjs';
import { png } from './fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const PHONE = { viewport: { width: 390, height: 844 }, mobile: true };

async function startLibrary(config = {}) {
  return startServer({
    frontEnd: true,
    files: {
      'lib/trip/IMG_0001.png': png(40, 30),
      'lib/trip/IMG_0002.png': png(30, 40, [220, 90, 90], [40, 10, 10]),
      'lib/trip/img_0003.png': png(32, 32),
      'lib/trip/notes.txt': 'メモ\n',
      'lib/archive/old/': '',
      'other/': '',
    },
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib'), path.join(dir, 'other')], ...config }),
  });
}

const listing = (server, rel) => readdirSync(path.join(server.dir, rel)).sort();
const cardNames = (page) => page.$$eval('.image-item', (els) => els.map((e) => e.dataset.filePath));

async function openMenuItem(page, label) {
  await page.click('.folder-menu-btn');
  await page.locator('.folder-menu .menu-item', { hasText: label }).click();
}

test('upload by button and by drop: per-file progress and results, renamed names shown', async () => {
  const server = await startLibrary();
  const { context, page, problems } = await openPage(browser);
  try {
    await gotoLibrary(page, `${server.base}/#r=0&f=trip`);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 3);
    const big = Buffer.concat([png(64, 64), Buffer.alloc(6 * 1024 * 1024, 7)]);
    await page.setInputFiles('#upload-input', [
      { name: 'new.png', mimeType: 'image/png', buffer: big },
      { name: 'IMG_0001.png', mimeType: 'image/png', buffer: png(20, 20) },
      { name: 'notes.md', mimeType: 'text/markdown', buffer: Buffer.from('# x') },
    ]);
    const panel = page.locator('.upload-panel');
    await panel.locator('.upload-title', { hasText: 'アップロード完了' }).waitFor();
    const rows = await panel.locator('.upload-item').evaluateAll((els) => els.map((e) => ({
      name: e.querySelector('.upload-name').textContent,
      state: e.dataset.state,
      bar: Number(e.querySelector('.upload-bar').value),
      status: e.querySelector('.upload-status').textContent,
    })));
    assert.deepEqual(rows, [
      { name: 'new.png', state: 'done', bar: 100, status: '保存しました' },
      { name: 'IMG_0001.png', state: 'done', bar: 100,
        status: '「IMG_0001_1.png」として保存しました（同じ名前があったため）' },
      // Its bytes went up; the server refused them.
      { name: 'notes.md', state: 'error', bar: 100, status: '対応していない画像形式です: .md' },
    ]);
    assert.match(await panel.locator('.upload-title').textContent(), /成功 2 件・失敗 1 件/);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 5);
    assert.deepEqual(listing(server, 'lib/trip'), [
      'IMG_0001.png', 'IMG_0001_1.png', 'IMG_0002.png', 'img_0003.png', 'new.png', 'notes.txt']);
    assert.equal(readFileSync(path.join(server.dir, 'lib/trip/new.png')).length, big.length);
    await saveScreenshot(page, 'upload-desktop.png');
    await panel.locator('button[aria-label="アップロードの一覧を閉じる"]').click();
    assert.equal(await panel.count(), 0);

    // In the file table any type is taken, here by a drop onto the page.
    await page.click('[data-view="table"]');
    await page.waitForSelector('.file-row');
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['# notes'], 'notes.md', { type: 'text/markdown' }));
      const fire = (type) => document.body.dispatchEvent(new DragEvent(type, {
        bubbles: true, cancelable: true, dataTransfer: dt,
      }));
      fire('dragenter');
      fire('dragover');
      fire('drop');
    });
    await page.locator('.upload-title', { hasText: 'アップロード完了（成功 1 件）' }).waitFor();
    await page.waitForSelector('.file-row[data-rel-path="trip/notes.md"]');
    assert.ok(existsSync(path.join(server.dir, 'lib/trip/notes.md')));
    // The failed upload above is the only console error.
    assert.deepEqual(problems.filter((p) => !p.includes('400 (Bad Request)')), []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('on a narrow phone the upload panel keeps a long name inside, and clear of messages and the helpdesk button', async () => {
  const server = await startLibrary();
  const { context, page, problems } = await openPage(browser, { ...PHONE, viewport: { width: 360, height: 740 } });
  try {
    await gotoLibrary(page, `${server.base}/#r=0&f=trip`);
    const long = 'ComfyUI_00099_とても長いアップロードファイル名_very_long_generated_file_name_with_seed_99999999999.png';
    await page.setInputFiles('#upload-input', [
      { name: long, mimeType: 'image/png', buffer: png(30, 20) },
      { name: 'IMG_0001.png', mimeType: 'image/png', buffer: png(20, 20) },
    ]);
    const panel = page.locator('.upload-panel');
    await panel.locator('.upload-title', { hasText: 'アップロード完了' }).waitFor();
    await page.locator('.toast').waitFor();
    const boxes = await page.evaluate(() => {
      const box = (el) => el && el.getBoundingClientRect().toJSON();
      return {
        panel: box(document.querySelector('.upload-panel')),
        sizes: [...document.querySelectorAll('.upload-size')].map(box),
        toast: box(document.querySelector('.toast')),
        helpdesk: box(document.querySelector('.helpdesk-toggle')),
        width: window.innerWidth,
      };
    });
    const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
    const apart = (a, b) => a.bottom <= b.top || b.bottom <= a.top || a.right <= b.left || b.right <= a.left;
    assert.ok(boxes.panel.right <= boxes.width, `the panel ends at ${boxes.panel.right}px`);
    for (const size of boxes.sizes) assert.ok(inside(size, boxes.panel), 'each file\'s size shows in the panel');
    assert.ok(apart(boxes.toast, boxes.panel), 'the message keeps clear of the panel');
    assert.ok(apart(boxes.helpdesk, boxes.panel), 'the helpdesk button keeps clear of the panel');
    await saveScreenshot(page, 'upload-phone-360.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('bulk rename: live preview marks changes and conflicts, runs only without conflicts', async () => {
  const server = await startLibrary();
  const { context, page, problems } = await openPage(browser);
  try {
    await gotoLibrary(page, `${server.base}/#r=0&f=trip`);
    await page.waitForSelector('.image-item');
    await openMenuItem(page, 'ファイル名を一括変更');
    const dialog = page.locator('dialog.bulk-rename-dialog');
    const run = dialog.locator('.modal-actions .btn-primary');
    await dialog.locator('input[placeholder="例: IMG_"]').fill('^img_(\\d+)$');
    await dialog.locator('label', { hasText: '正規表現を使う' }).click();
    await dialog.locator('label', { hasText: '大文字と小文字を区別しない' }).click();
    // Every match becomes the same name: both sides of every pair conflict.
    await dialog.locator('input[placeholder="例: 旅行_{nnn}_"]').fill('same');
    // The preview follows the typing: wait for the answer to the whole replacement, not to a prefix.
    await dialog.locator('tr.conflict .br-error', { hasText: '他の変更対象と重複しています' }).first().waitFor();
    await dialog.locator('.br-summary', { hasText: '問題 3 件' }).waitFor();
    assert.equal(await dialog.locator('tr.conflict').count(), 3);
    assert.match(await dialog.locator('tr.conflict .br-error').first().textContent(),
      /他の変更対象と重複しています/);
    assert.equal(await run.isDisabled(), true);
    await saveScreenshot(page, 'bulk-rename-conflict.png');

    await dialog.locator('input[placeholder="例: 旅行_{nnn}_"]').fill('旅行_{nn}_$1');
    await dialog.locator('.br-summary', { hasText: '変更 3 件' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('dialog.bulk-rename-dialog .br-summary')
      .textContent.includes('問題'));
    const preview = await dialog.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [
      tr.className, tr.querySelector('.br-old').textContent, tr.querySelector('.br-new span').textContent]));
    assert.deepEqual(preview, [
      ['changed', 'IMG_0001.png', '旅行_01_0001.png'],
      ['changed', 'IMG_0002.png', '旅行_02_0002.png'],
      ['changed', 'img_0003.png', '旅行_03_0003.png'],
      ['', 'notes.txt', '（変更なし）'],
    ]);
    assert.equal(await run.textContent(), '3 件の名前を変更');
    await run.click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.toast', { hasText: '3 件のファイル名を変更しました' }).waitFor();
    await page.waitForFunction(() => document.querySelector('.image-item')?.dataset.filePath
      === 'trip/旅行_01_0001.png');
    assert.deepEqual(listing(server, 'lib/trip'),
      ['notes.txt', '旅行_01_0001.png', '旅行_02_0002.png', '旅行_03_0003.png']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('copy and move to a folder of another root, ZIP download, folder to the trash', async () => {
  const server = await startLibrary({ preset_folder_actions: {
    rename: { enabled: true }, delete: { enabled: true, mode: 'trash' },
    download: { enabled: true }, transfer: { enabled: true },
  } });
  const { context, page, problems } = await openPage(browser, PHONE);
  try {
    await gotoLibrary(page, `${server.base}/#r=0&f=trip`);
    await page.waitForSelector('.image-item');
    // bulk_rename is absent from the stored presets: the menu still offers it, as the server does.
    await page.tap('.folder-menu-btn');
    const labels = await page.locator('.folder-menu .menu-item').allTextContents();
    assert.equal(labels.length, 6);
    await page.locator('.folder-menu .menu-item', { hasText: '画像をコピー・移動' }).tap();

    const dialog = page.locator('dialog.transfer-dialog');
    await dialog.locator('.tr-same').waitFor();
    assert.equal(await dialog.locator('.modal-actions .btn-primary').isDisabled(), true);
    await dialog.locator('[role="radio"]', { hasText: '移動' }).tap();
    await dialog.locator('select').selectOption('1');
    await dialog.locator('.tr-where', { hasText: '移動先: other' }).waitFor();
    await saveScreenshot(page, 'transfer-phone.png');
    await dialog.locator('.modal-actions .btn-primary', { hasText: 'ここへ移動' }).tap();
    await page.locator('.toast', { hasText: '3件の画像を移動しました' }).waitFor();
    assert.deepEqual(listing(server, 'other'), ['IMG_0001.png', 'IMG_0002.png', 'img_0003.png']);
    assert.deepEqual(listing(server, 'lib/trip'), ['notes.txt']);

    const downloadDone = page.waitForEvent('download');
    await page.tap('.folder-menu-btn');
    await page.locator('.folder-menu .menu-item', { hasText: 'ZIP でダウンロード' }).tap();
    const download = await downloadDone;
    assert.equal(download.suggestedFilename(), 'trip.zip');
    const zip = readFileSync(await download.path());
    assert.equal(zip.subarray(0, 2).toString('latin1'), 'PK');
    const text = zip.toString('latin1');
    assert.ok(text.includes('trip/notes.txt') && text.includes('trip/'), 'entries in the archive');

    // The statistics count every trash directory in use, also those of other file systems that
    // earlier programs left items in: the card must show one more than before.
    const trashedBefore = (await (await fetch(`${server.base}/api/trash/stats`)).json()).item_count;
    await page.tap('.folder-menu-btn');
    await page.locator('.folder-menu .menu-item', { hasText: 'フォルダをゴミ箱へ' }).tap();
    const confirm = page.locator('dialog.modal');
    assert.match(await confirm.textContent(), /中身ごとゴミ箱へ移動しますか？.*ゴミ箱から元に戻せます。/);
    await confirm.locator('.btn-danger', { hasText: 'ゴミ箱へ移動' }).tap();
    await page.locator('.toast', { hasText: 'フォルダ「trip」をゴミ箱へ移動しました' }).waitFor();
    await page.waitForFunction(() => window.location.hash === '#r=0');
    assert.deepEqual(listing(server, 'lib'), ['archive']);
    assert.deepEqual(listing(server, 'home/.local/share/Trash/files'), ['trip']);
    // At the root, the entries that would touch the root itself are not offered.
    await page.tap('.folder-menu-btn');
    assert.deepEqual(
      await page.locator('.folder-menu .menu-item:disabled .menu-label').allTextContents(),
      ['フォルダ名を変更', 'ZIP でダウンロード', 'フォルダをゴミ箱へ']);

    // The settings page shows what is in the recycle bin and empties it. The card's own answer is
    // read first, so a refused or failed count shows as what it is rather than as a wait.
    const statsAnswer = page.waitForResponse((res) => res.url().endsWith('/api/trash/stats'));
    await page.goto(`${server.base}/settings`);
    const stats = await statsAnswer;
    assert.equal(stats.status(), 200, await stats.text());
    assert.equal((await stats.json()).item_count, trashedBefore + 1);
    const trashCard = page.locator('.card', { hasText: 'ゴミ箱を空にする' });
    await trashCard.locator('.trash-count', { hasText: `${trashedBefore + 1} 件` }).waitFor();
    await trashCard.locator('#trash-empty-btn').tap();
    await page.locator('dialog.modal .btn-danger', { hasText: '空にする' }).tap();
    await trashCard.locator('.trash-count', { hasText: '0 件' }).waitFor();
    assert.deepEqual(listing(server, 'home/.local/share/Trash/files'), []);
    assert.equal(await trashCard.locator('#trash-empty-btn').isDisabled(), true);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('new folder and rename from the menu; permanent folder deletion says so', async () => {
  const server = await startLibrary({ delete_mode: 'permanent' });
  const { context, page, problems } = await openPage(browser);
  try {
    await gotoLibrary(page, `${server.base}/#r=0&f=archive`);
    await page.waitForSelector('#content .no-selection, #content .image-grid');
    await openMenuItem(page, '新しいフォルダ');
    await page.fill('dialog.modal input[type="text"]', '2024/01');
    await page.click('dialog.modal .btn-primary');
    assert.match(await page.textContent('dialog.modal .form-error'), /使えない文字/);
    await page.fill('dialog.modal input[type="text"]', '冬');
    await page.click('dialog.modal .btn-primary');
    await page.locator('.toast', { hasText: 'フォルダ「冬」を作成しました' }).waitFor();
    await page.locator('.chip-folder', { hasText: '冬' }).waitFor();
    assert.deepEqual(listing(server, 'lib/archive'), ['old', '冬']);

    await page.locator('.chip-folder', { hasText: 'old' }).click();
    await page.waitForFunction(() => window.location.hash.includes('old'));
    await openMenuItem(page, 'フォルダ名を変更');
    await page.fill('dialog.modal input[type="text"]', 'older');
    await page.click('dialog.modal .btn-primary');
    await page.locator('.toast', { hasText: '「old」を「older」に変更しました' }).waitFor();
    await page.waitForFunction(() => decodeURIComponent(window.location.hash).endsWith('f=archive/older'));
    assert.deepEqual(listing(server, 'lib/archive'), ['older', '冬']);

    await openMenuItem(page, 'フォルダを完全に削除');
    const confirm = page.locator('dialog.modal');
    assert.match(await confirm.textContent(), /完全に削除しますか？.*元に戻せません/);
    await confirm.locator('.btn-danger').click();
    await page.locator('.toast', { hasText: 'フォルダ「older」を削除しました' }).waitFor();
    assert.deepEqual(listing(server, 'lib/archive'), ['冬']);
    assert.equal(existsSync(path.join(server.dir, 'home/.local/share/Trash/files/older')), false);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
