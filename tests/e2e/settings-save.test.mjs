// Saving the settings from the browser: the first run (a root chosen with the folder picker, then
// the library shows its images) and a file action that lands in config.json.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot, gotoLibrary,
} from './helpers.mjs';
import { png } from './fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const PHONE = { viewport: { width: 390, height: 844 }, mobile: true };

const readConfig = (server) => JSON.parse(readFileSync(path.join(server.dir, 'config.json'), 'utf8'));

// Whole tabs for people to look at; the save bar is let go of the viewport's bottom edge so that
// it does not cover the middle of a full-page picture.
async function screenshotTabs(page, device) {
  await page.$$eval('.toast-close', (els) => els.forEach((e) => e.click()));
  const style = await page.addStyleTag({ content: '.save-bar { position: static !important; }' });
  for (const tab of ['basic', 'actions', 'folder-actions', 'system', 'path']) {
    await page.click(`#tab-${tab}`);
    await saveScreenshot(page, `settings-${tab}-${device}.png`, { fullPage: true });
  }
  await style.evaluate((el) => el.remove());
}

async function pathShown(dialog, want) {
  await dialog.page().waitForFunction(
    ([sel, p]) => document.querySelector(sel)?.value === p,
    ['dialog.browse-dialog .browse-path', want],
  );
}

test('first run: a root chosen in the folder picker is saved and its images appear', async () => {
  const server = await startServer({
    frontEnd: true,
    files: {
      'lib/alpha.png': png(48, 32),
      'lib/beta.png': png(32, 48, [200, 90, 90], [40, 10, 10]),
    },
  });
  const { context, page, problems } = await openPage(browser);
  try {
    await page.goto(`${server.base}/settings`);
    await page.locator('#panel-basic .empty-note').waitFor();
    await page.click('#panel-basic .add-row .btn');

    // The picker starts in the server user's home folder (empty here) and walks up from there.
    const dialog = page.locator('dialog.browse-dialog');
    await pathShown(dialog, path.join(server.dir, 'home'));
    await dialog.locator('.browse-empty').waitFor();
    await dialog.locator('.browse-up').click();
    await pathShown(dialog, server.dir);
    await saveScreenshot(page, 'settings-browse-desktop.png');
    await dialog.locator('.browse-item', { hasText: /^📁lib$/ }).click();
    await pathShown(dialog, path.join(server.dir, 'lib'));
    await dialog.locator('.modal-actions .btn-primary').click();
    await dialog.waitFor({ state: 'detached' });

    const panel = page.locator('#panel-basic');
    assert.equal(await panel.locator('.root-path').textContent(), path.join(server.dir, 'lib'));
    assert.equal(await page.getAttribute('#tab-basic', 'class'), 'is-dirty');
    await panel.locator('.save-btn').click();
    await page.locator('.toast-success', { hasText: '基本設定を保存しました' }).waitFor();
    assert.equal(await page.getAttribute('#tab-basic', 'class'), '');
    assert.deepEqual(readConfig(server).root_dirs, [path.join(server.dir, 'lib')]);

    await gotoLibrary(page, `${server.base}/`);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 2);
    assert.deepEqual(await page.$$eval('.image-item', (els) => els.map((e) => e.dataset.filePath)),
      ['alpha.png', 'beta.png']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

// Opens the アクション tab and adds an action named 縮小: the panel and the new action's editor.
async function addAction(page, base) {
  await page.goto(`${base}/settings#actions`);
  const panel = page.locator('#panel-actions');
  await panel.locator('.add-row .btn').click();
  const item = panel.locator('.action-edit').first();
  await item.getByLabel('名前').fill('縮小');
  return { panel, item };
}

test('a file action saved in the アクション tab is written to config.json and kept on the page', async () => {
  const server = await startServer({
    frontEnd: true,
    files: { 'lib/': '' },
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')], custom_paths: ['/opt/なし'] }),
  });
  const { context, page, problems } = await openPage(browser);
  try {
    const { panel, item } = await addAction(page, server.base);
    await item.getByLabel('ショートカット').fill('s');
    await item.getByLabel('コマンド').fill('magick "{file}" -resize {input:幅|1920} out.png');
    await item.getByText('実行後に一覧を再読み込みする').click();
    await panel.locator('.save-btn').click();
    await page.locator('.toast-success', { hasText: 'アクション設定を保存しました' }).waitFor();

    const saved = readConfig(server);
    assert.deepEqual(saved.actions, [{
      name: '縮小', icon: '⚙️', shortcut: 's', command: 'magick "{file}" -resize {input:幅|1920} out.png', reload: true,
    }]);
    assert.equal(saved.preset_actions.delete.mode, 'trash');

    // Another tab and back: the saved values are what the page shows.
    await page.click('#tab-basic');
    await page.click('#tab-actions');
    assert.equal(await panel.locator('.action-name strong').textContent(), '縮小');

    await screenshotTabs(page, 'desktop');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }

  const phone = await openPage(browser, PHONE);
  try {
    await phone.page.goto(`${server.base}/settings#actions`);
    await saveScreenshot(phone.page, 'settings-actions-phone-viewport.png');
    await screenshotTabs(phone.page, 'phone');
    await phone.page.click('#tab-basic');
    await phone.page.click('#panel-basic .add-row .btn');
    await pathShown(phone.page.locator('dialog.browse-dialog'), path.join(server.dir, 'home'));
    await phone.page.click('dialog.browse-dialog .browse-up');
    await phone.page.locator('dialog.browse-dialog .browse-item').first().waitFor();
    await saveScreenshot(phone.page, 'settings-browse-phone.png');
    assert.deepEqual(phone.problems, []);
  } finally {
    await phone.context.close();
    await server.stop();
  }
});

test('a file action saved with an empty shortcut still opens in the アクション tab after a reload', async () => {
  const server = await startServer({
    frontEnd: true,
    files: { 'lib/': '' },
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')] }),
  });
  const { context, page, problems } = await openPage(browser);
  try {
    const { panel, item } = await addAction(page, server.base);
    await item.getByLabel('コマンド').fill('magick "{file}" -resize 50% out.png');
    await panel.locator('.save-btn').click();
    await page.locator('.toast-success', { hasText: 'アクション設定を保存しました' }).waitFor();
    // The empty shortcut, colour and switches are left out of config.json, and so of the page.
    assert.deepEqual(readConfig(server).actions,
      [{ name: '縮小', icon: '⚙️', command: 'magick "{file}" -resize 50% out.png' }]);

    await page.reload();
    await page.click('#tab-basic');
    await page.click('#tab-actions');
    await panel.locator('.action-edit').first().waitFor();
    assert.equal(await panel.locator('.action-name strong').textContent(), '縮小');
    assert.equal(await panel.locator('.action-name kbd').textContent(), '1');
    assert.equal(await panel.locator('.action-edit').first().getByLabel('ショートカット').inputValue(), '');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
