// The ordered lists of the settings tabs share one set of up, down and remove buttons: each tab's
// list reorders and removes entries the same way, keeps the keyboard focus on the moved entry,
// marks the tab as changed, and saves the new order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage } from './helpers.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const readConfig = (server) => JSON.parse(readFileSync(path.join(server.dir, 'config.json'), 'utf8'));

const action = (name) => ({ name, icon: '⚙️', command: `echo ${name}` });

// Each tab starts with the entries 一, 二, 三; `saved` reads the names back from config.json, and
// `removed` names what holds the focus once an entry is removed.
const CASES = [
  {
    tab: 'basic', remove: '外す', removed: '＋ フォルダを追加…',
    saved: (cfg) => cfg.root_dirs.map((d) => path.basename(d)),
  },
  { tab: 'actions', remove: '削除', removed: '＋ 追加', saved: (cfg) => cfg.actions.map((a) => a.name) },
  {
    tab: 'folder-actions', remove: '削除', removed: '＋ 追加',
    saved: (cfg) => cfg.folder_actions.map((a) => a.name),
  },
  { tab: 'ai', remove: '削除', removed: 'body', saved: (cfg) => cfg.ai_providers.map((p) => p.name) },
  { tab: 'path', remove: '削除', removed: '追加するフォルダのパス', saved: (cfg) => cfg.custom_paths },
];

const NAMES = ['一', '二', '三'];

test('every settings list moves, removes and saves its entries alike', async () => {
  const server = await startServer({
    frontEnd: true,
    files: Object.fromEntries(NAMES.map((n) => [`roots/${n}/`, ''])),
    config: (dir) => ({
      root_dirs: NAMES.map((n) => path.join(dir, 'roots', n)),
      actions: NAMES.map(action),
      folder_actions: NAMES.map(action),
      ai_providers: NAMES.map((n, i) => ({ id: `p${i}`, name: n, type: 'custom', custom_command: 'cat' })),
      active_provider_id: 'p0',
      custom_paths: NAMES,
    }),
  });
  const { context, page, problems } = await openPage(browser);
  try {
    await page.goto(`${server.base}/settings`);
    for (const c of CASES) {
      await page.click(`#tab-${c.tab}`);
      const panel = page.locator(`#panel-${c.tab}`);
      const names = () => panel.locator('.row-remove').evaluateAll((els) => els.map(
        (el) => el.getAttribute('aria-label').match(/^「(.*)」を/)[1]));
      const focused = () => page.evaluate(() => {
        const el = document.activeElement;
        return el === document.body ? 'body' : el.getAttribute('aria-label') || el.textContent.trim();
      });
      const button = (dir, i) => panel.locator(`[data-move="${dir}"][data-index="${i}"]`);

      assert.deepEqual(await names(), NAMES, c.tab);
      assert.deepEqual(await panel.locator('.row-remove').allTextContents(), [c.remove, c.remove, c.remove]);
      assert.equal(await button('up', 0).isDisabled(), true, c.tab);
      assert.equal(await button('down', 0).isDisabled(), false, c.tab);
      assert.equal(await button('down', 2).isDisabled(), true, c.tab);

      // The focus follows the moved entry, so the same key moves it on; at the end it falls to
      // the entry's other button.
      await button('down', 0).click();
      assert.deepEqual(await names(), ['二', '一', '三'], c.tab);
      assert.equal(await focused(), '「一」を下へ移動', c.tab);
      assert.equal(await page.getAttribute(`#tab-${c.tab}`, 'class'), 'is-dirty', c.tab);
      await page.keyboard.press('Enter');
      assert.deepEqual(await names(), ['二', '三', '一'], c.tab);
      assert.equal(await focused(), '「一」を上へ移動', c.tab);
      await page.keyboard.press('Enter');
      assert.deepEqual(await names(), ['二', '一', '三'], c.tab);

      await panel.locator('.row-remove').first().click();
      assert.deepEqual(await names(), ['一', '三'], c.tab);
      assert.equal(await focused(), c.removed, c.tab);

      await panel.locator('.save-btn').click();
      await page.waitForFunction((id) => !document.querySelector(`#tab-${id}`).classList.contains('is-dirty'), c.tab);
      assert.deepEqual(c.saved(readConfig(server)), ['一', '三'], c.tab);
      assert.deepEqual(await names(), ['一', '三'], c.tab);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
