// The settings page shows the current settings under its six tabs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot,
} from './helpers.mjs';

test('the settings tabs show the current values and follow the keyboard', async () => {
  const server = await startServer({
    frontEnd: true,
    files: { 'lib/': '' },
    config: (dir) => ({
      root_dirs: [path.join(dir, 'lib')],
      delete_mode: 'permanent',
      actions: [{ name: '<b>縮小</b>', icon: '📐', shortcut: 's', command: 'magick {file} -resize {input:幅|1920} out.png' }],
      custom_paths: ['/opt/なし'],
    }),
  });
  const browser = await launchBrowser();
  const { context, page, problems } = await openPage(browser);
  try {
    await page.goto(`${server.base}/settings`);
    const tabs = await page.$$eval('[role="tab"]', (els) => els.map((e) => e.textContent.trim()));
    assert.deepEqual(tabs, ['基本設定', 'アクション', '📂 フォルダアクション', 'システム', '🤖 AI設定', 'PATH']);
    const panel = page.locator('[role="tabpanel"]:not([hidden])');
    assert.match(await panel.textContent(), new RegExp(`${server.dir.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/lib`));
    assert.match(await panel.textContent(), /完全に削除/);

    await page.click('#tab-actions');
    // A name that looks like markup stays text.
    assert.equal(await panel.locator('.action-name strong').textContent(), '<b>縮小</b>');
    assert.match(await panel.textContent(), /\{input:幅\|1920\}/);

    await page.focus('#tab-actions');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.getAttribute('#tab-system', 'aria-selected'), 'true');
    assert.match(await panel.textContent(), new RegExp(`ポート番号${new URL(server.base).port}`));
    assert.match(await panel.textContent(), /この端末のみ/);

    await page.click('#tab-path');
    assert.match(await panel.textContent(), /\/opt\/なし/);
    // The chosen tab survives a reload.
    await page.reload();
    assert.equal(await page.getAttribute('#tab-path', 'aria-selected'), 'true');

    await page.setViewportSize({ width: 390, height: 844 });
    await page.click('#tab-actions');
    await saveScreenshot(page, 'settings-phone.png');
    await page.setViewportSize({ width: 1440, height: 900 });
    await saveScreenshot(page, 'settings-desktop.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await browser.close();
    await server.stop();
  }
});

// The buttons and fields under the floating helpdesk button.
function underHelpdeskButton(page) {
  return page.evaluate(() => {
    const f = document.querySelector('.helpdesk-toggle').getBoundingClientRect();
    return [...document.querySelectorAll('button, input, select, textarea, a[href]')]
      .filter((el) => !el.matches('.helpdesk-toggle') && !el.closest('[hidden], .helpdesk-panel'))
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return r.width && r.left < f.right && f.left < r.right && r.top < f.bottom && f.top < r.bottom;
      })
      .map((el) => `${el.className || el.tagName} "${el.textContent.trim()}"`);
  });
}

test('the helpdesk button rests on no control at the end of any tab', async () => {
  const server = await startServer({
    frontEnd: true,
    files: { 'lib/': '' },
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')] }),
  });
  const browser = await launchBrowser();
  try {
    // A short phone and a small laptop: where the save bar came to rest under the button.
    for (const viewport of [{ width: 360, height: 740 }, { width: 1024, height: 700 }]) {
      const { context, page, problems } = await openPage(browser, { viewport, mobile: viewport.width < 500 });
      try {
        await page.goto(`${server.base}/settings`);
        await page.waitForSelector('.helpdesk-toggle');
        for (const tab of await page.$$eval('[role="tab"]', (els) => els.map((e) => e.id))) {
          await page.click(`#${tab}`);
          await page.waitForSelector('[role="tabpanel"]:not([hidden]) .save-bar');
          // Content that scrolls passes under the button on its way; at the end of the tab (its
          // only position when it is short) nothing may stay there.
          await page.evaluate(() => window.scrollTo(0, 1e6));
          assert.deepEqual(await underHelpdeskButton(page), [], `${tab} at its end, ${viewport.width}px`);
          // The save bar rests on the bottom edge, however short the tab.
          const bar = await page.$eval('[role="tabpanel"]:not([hidden]) .save-bar',
            (el) => window.innerHeight - el.getBoundingClientRect().bottom);
          assert.ok(bar >= 0 && bar <= 20, `${tab}: the save bar ends ${bar}px above the bottom edge`);
        }
        await saveScreenshot(page, `settings-helpdesk-${viewport.width}.png`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await server.stop();
  }
});
