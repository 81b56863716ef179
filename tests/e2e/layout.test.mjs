// The library on a phone (390x844, touch) and a laptop (1280x800): long names, controls that stay
// on screen, messages that keep clear of buttons, names for screen readers, the tab title, and the
// light and dark looks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot, SCREENS, PHONE, DESKTOP, gotoLibrary,
  countLayoutShifts,
} from './helpers.mjs';
import { LONG_NAME, sampleLibrary } from './fixtures.mjs';

let browser;
let server;
before(async () => {
  browser = await launchBrowser();
  server = await startServer({
    frontEnd: true,
    files: sampleLibrary(),
    config: (dir) => ({
      root_dirs: [path.join(dir, 'lib')],
      actions: [{ name: '外部エディタで開く', icon: '🖌️', command: 'true', shortcut: 'e' }],
    }),
  });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openLibrary(screen, extra = {}) {
  const opened = await openPage(browser, { ...screen, ...extra });
  await gotoLibrary(opened.page, `${server.base}/`);
  await opened.page.waitForFunction(() => document.querySelectorAll('.image-item img.loaded').length === 4);
  return opened;
}

// Opens the viewer on a card. The click lands near the picture's top: on a wide screen the card's
// buttons cover its lower part while the pointer is over it.
async function openViewer(page, rel) {
  const sel = rel ? `.image-item[data-file-path="${rel}"] img` : '.image-item img';
  await page.click(sel, { position: { x: 12, y: 12 } });
  await page.waitForSelector('dialog.viewer[open]');
}

// Whether an element lies wholly inside the window.
function onScreen(page, selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth + 0.5
      && r.bottom <= window.innerHeight + 0.5;
  });
}

for (const [label, screen] of SCREENS) {
  test(`${label}: a long file name is cut in the viewer's bar and shown whole in the panel`, async () => {
    const { context, page, problems } = await openLibrary(screen);
    try {
      await openViewer(page, LONG_NAME);
      for (const sel of ['.viewer-close', '.viewer-next', '.viewer-counter']) {
        assert.ok(await onScreen(page, sel), `${sel} is on screen`);
      }
      const bar = await page.$eval('.viewer-top', (el) => ({ scroll: el.scrollWidth, width: el.clientWidth }));
      assert.ok(bar.scroll <= bar.width, `the bar is ${bar.scroll}px wide in ${bar.width}px`);
      const name = await page.$eval('.viewer-name', (el) => ({
        cut: el.scrollWidth > el.clientWidth, style: getComputedStyle(el).textOverflow, title: el.title,
      }));
      assert.ok(name.cut);
      assert.equal(name.style, 'ellipsis');
      assert.equal(name.title, LONG_NAME);
      await saveScreenshot(page, `long-name-viewer-${label}.png`);

      // The information panel names the file in full.
      if (label === 'phone') await page.tap('.viewer-info-btn');
      else await page.keyboard.press('i');
      await page.waitForSelector('.viewer-info:not([hidden]) .viewer-info-name');
      assert.equal(await page.textContent('.viewer-info-name'), LONG_NAME);
      assert.ok(await onScreen(page, '.viewer-info-close'));
      await saveScreenshot(page, `long-name-info-${label}.png`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test(`${label}: chips, toolbar, file table and viewer actions stay usable`, async () => {
    const { context, page, problems } = await openLibrary(screen);
    try {
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), screen.viewport.width);
      // Folder chips keep their whole names.
      const chips = await page.$$eval('#subfolders .chip-folder', (els) => els.map((e) => ({
        text: e.textContent.trim(), cut: e.scrollWidth > e.clientWidth + 1, width: e.offsetWidth,
      })));
      assert.equal(chips.length, 4);
      for (const c of chips) {
        assert.ok(!c.cut && c.width > 60, `chip "${c.text}" shows its name (${c.width}px)`);
      }
      assert.ok(chips.some((c) => c.text.includes('生成画像_ComfyUI_出力フォルダ')));

      // Every toolbar control can be reached: in the row, or through the menu on a phone.
      const extra = ['#recursive-toggle', '#columns-select', '#fit-toggle', '#reload-btn'];
      if (label === 'phone') {
        assert.ok(await onScreen(page, '#toolbar-more-btn'));
        await page.tap('#toolbar-more-btn');
        await page.waitForSelector('#toolbar-extra.open');
        for (const sel of extra) assert.ok(await onScreen(page, sel), `${sel} in the menu`);
        await saveScreenshot(page, `toolbar-menu-${label}.png`);
        await page.tap('#recursive-toggle');
        await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 8);
        await page.tap('#recursive-toggle');
        await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 4);
        await page.tap('.crumbs');  // a tap elsewhere closes the menu
        await page.waitForSelector('#toolbar-extra:not(.open)', { state: 'attached' });
      } else {
        assert.equal(await page.isVisible('#toolbar-more-btn'), false);
        for (const sel of extra) assert.ok(await onScreen(page, sel), `${sel} in the row`);
      }
      for (const sel of ['[data-view="grid"]', '[data-view="table"]', '#sort-select']) {
        assert.ok(await onScreen(page, sel), sel);
      }

      // The file table: whole names and every button on screen, no sideways scrolling.
      await page.click('[data-view="table"]');
      await page.waitForSelector('.file-table');
      const rows = await page.$$eval('.file-row', (els) => els.map((row) => {
        const link = row.querySelector('.file-name-link');
        const del = row.querySelector('.btn-file-delete').getBoundingClientRect();
        return {
          name: link.textContent,
          cut: link.scrollWidth > link.clientWidth + 1,
          deleteInside: del.left >= 0 && del.right <= window.innerWidth,
        };
      }));
      assert.equal(rows.length, 5);
      for (const r of rows) {
        // A wide screen cuts a long name (its tooltip holds it); a phone wraps it.
        if (label === 'phone') assert.ok(!r.cut, `${r.name} is shown whole`);
        assert.ok(r.deleteInside, `the delete button of ${r.name} is on screen`);
      }
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), screen.viewport.width);
      await saveScreenshot(page, `file-table-${label}.png`, { fullPage: true });

      // The viewer's actions carry their names and stay on screen.
      await page.click('[data-view="grid"]');
      await page.waitForFunction(() => document.querySelectorAll('.image-item img.loaded').length === 4);
      await openViewer(page, 'img_0001.png');
      if (label === 'phone') {
        assert.ok(await onScreen(page, '.viewer-sheet-btn'));
        assert.ok(await onScreen(page, '.viewer-info-btn'));
        await page.tap('.viewer-sheet-btn');
        await page.waitForSelector('dialog.viewer.sheet-open');
      }
      const buttons = await page.$$eval('.viewer-toolbar .btn-action', (els) => els.map((b) => {
        const r = b.getBoundingClientRect();
        return {
          label: b.querySelector('.btn-label')?.textContent,
          visible: getComputedStyle(b.querySelector('.btn-label')).display !== 'none',
          inside: r.left >= 0 && r.right <= window.innerWidth && r.top >= 0 && r.bottom <= window.innerHeight,
        };
      }));
      assert.ok(buttons.length >= 9);
      for (const b of buttons) assert.ok(b.inside, `${b.label} is on screen`);
      assert.ok(buttons.some((b) => b.label === '画像を時計回りに90°回転'));
      assert.ok(buttons.some((b) => b.label === '外部エディタで開く'));
      if (label === 'phone') {
        assert.ok(buttons.filter((b) => b.label !== '外部エディタで開く').every((b) => b.visible),
          'the sheet names every action');
      }
      await saveScreenshot(page, `viewer-actions-${label}.png`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test(`${label}: messages keep clear of the viewer's buttons and let go`, async () => {
    const { context, page, problems } = await openLibrary(screen);
    try {
      await openViewer(page, 'img_0001.png');
      await page.evaluate(async () => {
        const { toast } = await import('/static/js/ui.js');
        for (let i = 1; i <= 5; i++) toast(`お知らせ ${i}`, { kind: 'success', duration: 60000 });
      });
      await page.waitForFunction(() => document.querySelectorAll('.toast:not(.leaving)').length === 3);
      await page.waitForTimeout(300);
      const texts = await page.$$eval('.toast:not(.leaving) .toast-text', (els) => els.map((e) => e.textContent));
      assert.deepEqual(texts, ['お知らせ 3', 'お知らせ 4', 'お知らせ 5']);
      const overlaps = await page.evaluate(() => {
        const boxes = [...document.querySelectorAll('.toast:not(.leaving)')].map((t) => t.getBoundingClientRect());
        const controls = [...document.querySelectorAll(
          'dialog.viewer button, dialog.viewer .btn-action',
        )].filter((b) => b.offsetParent && getComputedStyle(b).visibility !== 'hidden'
          && !b.matches('.viewer-nav') && !b.closest('.toast-host'));
        const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        return controls.filter((c) => boxes.some((t) => hit(t, c.getBoundingClientRect())))
          .map((c) => c.className);
      });
      assert.deepEqual(overlaps, []);
      await saveScreenshot(page, `toasts-${label}.png`);
      // A tap on a message lets it go.
      await page.click('.toast:not(.leaving) .toast-text');
      await page.waitForFunction(() => document.querySelectorAll('.toast').length === 2);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test(`${label}: buttons are named by their titles, and only the count is announced`, async () => {
    const { context, page, problems } = await openLibrary(screen);
    try {
      const card = page.locator('.image-item[data-file-path="img_0002.png"]');
      for (const name of ['画像情報・Exif・プロンプトを表示', '画像を時計回りに90°回転', 'WebPに変換',
        '画像を白色化 (レベル補正)', '画像をゴミ箱へ移動', '外部エディタで開く']) {
        assert.equal(await card.getByRole('button', { name, exact: true, includeHidden: true }).count(), 1,
          `${name}: ${await card.evaluate((c) => [...c.querySelectorAll('.btn-action')].map((b) => b.getAttribute('aria-label')).join('|'))}`);
      }
      assert.equal(await card.getAttribute('aria-label'), 'img_0002.png');
      assert.equal(await page.getAttribute('#content', 'aria-live'), null);
      assert.equal(await page.textContent('#content-status'), '全 4 枚の画像を表示中（名前の昇順）');
      assert.equal(await page.getAttribute('#content-status', 'aria-live'), 'polite');
      // The viewer's copies carry the same names.
      await openViewer(page, 'img_0002.png');
      const bar = page.locator('.viewer-toolbar');
      assert.equal(await bar.getByRole('button', { name: '画像をゴミ箱へ移動', exact: true, includeHidden: true }).count(), 1);
      // Without a confirmation the download is a link, named the same way.
      assert.equal(await bar.getByRole('link', { name: '画像をダウンロード', exact: true, includeHidden: true }).count(), 1);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
}

// The buttons and fields inside `scope` that stick out of the window sideways.
function controlsOffScreen(page, scope) {
  return page.$$eval(`${scope} :is(button, input, select, textarea)`, (els) => els
    .filter((el) => el.getClientRects().length)
    .map((el) => ({ el, r: el.getBoundingClientRect() }))
    .filter(({ r }) => r.left < -0.5 || r.right > window.innerWidth + 0.5)
    .map(({ el, r }) => `${el.className || el.tagName} "${el.getAttribute('aria-label') || el.textContent.trim()}" `
      + `at ${Math.round(r.left)}..${Math.round(r.right)}`));
}

test('on a narrow phone a long name breaks neither the editor, the bulk rename preview nor an action\'s form', async () => {
  const { context, page, problems } = await openLibrary({ ...PHONE, viewport: { width: 360, height: 740 } });
  try {
    // The editor's saving and closing stay on screen, and the close button beside the name.
    await openViewer(page, LONG_NAME);
    await page.tap('.viewer-edit');
    await page.waitForSelector('dialog.editor[open] .editor-canvas');
    assert.deepEqual(await controlsOffScreen(page, 'dialog.editor'), []);
    const [name, close] = await Promise.all(['.editor-name', '.editor-close']
      .map((sel) => page.$eval(sel, (el) => el.getBoundingClientRect().toJSON())));
    assert.ok(close.top < name.bottom && name.top < close.bottom, 'the close button shares the name\'s row');
    await saveScreenshot(page, 'editor-long-name-360.png');
    await page.tap('.editor-close');
    await page.waitForSelector('dialog.editor', { state: 'detached' });
    await page.tap('.viewer-close');
    await page.waitForSelector('dialog.viewer[open]', { state: 'detached' });

    // The preview gives the new names as much room as the old ones.
    await page.tap('.folder-menu-btn');
    await page.getByRole('menuitem', { name: 'ファイル名を一括変更' }).tap();
    const dialog = page.locator('dialog.modal[open]');
    await dialog.getByLabel('検索する文字列').fill('img_');
    await dialog.getByLabel('置き換える文字列').fill('旅行_{nnn}_');
    await dialog.locator('.br-table tr.changed').first().waitFor();
    const widths = await dialog.locator('.br-table').evaluate((t) => ({
      table: t.offsetWidth,
      old: t.querySelector('tr.changed .br-old').offsetWidth,
      new: t.querySelector('tr.changed .br-new').offsetWidth,
    }));
    assert.ok(widths.new >= widths.table * 0.4 && Math.abs(widths.new - widths.old) <= 2,
      `new names get ${widths.new}px, old ones ${widths.old}px of ${widths.table}px`);
    assert.deepEqual(await controlsOffScreen(page, 'dialog.modal[open]'), []);
    await saveScreenshot(page, 'bulk-rename-long-name-360.png');
    await dialog.getByRole('button', { name: 'キャンセル' }).tap();
    await dialog.waitFor({ state: 'detached' });

    // An action's input form names the file it runs on: wrapped, not cut at the dialog's edge.
    await page.evaluate(async (name) => {
      const { formDialog } = await import('/static/js/ui.js');
      formDialog({ title: '縮小', intro: `「${name}」に実行します。値を入力してください。`, fields: [{ name: 'w', label: '幅', value: '1920' }] });
    }, LONG_NAME);
    const intro = await page.locator('dialog.modal[open] .form-intro').evaluate((p) => {
      const body = p.closest('.modal-body') ?? p.parentElement;
      return { wide: p.scrollWidth > p.clientWidth, scrolls: body.scrollWidth > body.clientWidth };
    });
    assert.deepEqual(intro, { wide: false, scrolls: false });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the tab names the folder, and the image while the viewer shows one', async () => {
  const { context, page, problems } = await openLibrary(DESKTOP);
  try {
    assert.equal(await page.title(), 'lib — Vuzel');
    await page.click('#subfolders a[data-folder="旅行の写真"]');
    await page.waitForFunction(() => document.title === '旅行の写真 — Vuzel');
    await page.waitForFunction(() => document.querySelector('.image-item img.loaded'));
    await openViewer(page);
    await page.waitForFunction(() => document.title === 'a.png — 旅行の写真 — Vuzel');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.title === '旅行の写真 — Vuzel');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('light and dark follow the system; the viewer stays dark', async () => {
  for (const [scheme, screen] of [['light', DESKTOP], ['dark', DESKTOP], ['light', PHONE], ['dark', PHONE]]) {
    const { context, page, problems } = await openLibrary(screen, { colorScheme: scheme });
    try {
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(bg, scheme === 'dark' ? 'rgb(12, 13, 16)' : 'rgb(244, 245, 247)');
      const text = await page.evaluate(() => getComputedStyle(document.body).color);
      assert.equal(text, scheme === 'dark' ? 'rgb(231, 233, 238)' : 'rgb(21, 23, 28)');
      const label = screen === PHONE ? 'phone' : 'desktop';
      await saveScreenshot(page, `library-${scheme}-${label}.png`);
      await openViewer(page, 'img_0001.png');
      const viewerText = await page.$eval('dialog.viewer', (d) => getComputedStyle(d).color);
      assert.equal(viewerText, 'rgb(231, 233, 238)');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

// The first screen comes from the answers the page's head asks for, with the folder's chips in
// the same frame: the library takes those answers over instead of asking again, and nothing on
// screen moves while the rest of the page sets up. The modules come in two waves, each all at once
// (a module reached only through an import waits for the one that imports it): the first screen's
// and the grid's, then, behind the first screen's thumbnails, the rest of the page.
test('the first screen comes from the head\'s answers, asked for once, and nothing moves', async () => {
  const folders = [['', '.chip-folder', 4], ['旅行の写真', '.chip-up', 1]];
  for (const [folder, chip, chips] of folders) {
    const { context, page, problems } = await openPage(browser, PHONE);
    try {
      await countLayoutShifts(page);
      await gotoLibrary(page, `${server.base}/#r=0${folder ? `&f=${encodeURIComponent(folder)}` : ''}`);
      await page.waitForFunction(() => document.querySelector('.image-item img.loaded'));
      const seen = await page.evaluate(() => {
        const entries = [...document.querySelectorAll('link[rel="modulepreload"], script[type="module"]')];
        const preloaded = new Set(entries.map((l) => l.href || l.src));
        const res = performance.getEntriesByType('resource');
        const starts = (part) => res.filter((e) => e.name.includes(part)).map((e) => e.startTime);
        return {
          asked: ['/api/images?', '/api/folders?', '/api/folders/list?'].map((p) => starts(p).length),
          late: res.filter((e) => /\/static\/js\/.*\.js$/.test(e.name) && !preloaded.has(e.name))
            .map((e) => e.name.replace(/^.*\/static\/js\//, '')),
          thumbsFirst: Math.min(...starts('/api/thumbnail?')) < starts('/library-page.js')[0],
          shift: window.__shift,
        };
      });
      assert.deepEqual(seen, { asked: [1, 1, 1], late: [], thumbsFirst: true, shift: 0 }, folder);
      assert.equal(await page.locator(`#subfolders ${chip}`).count(), chips);
      // Once set up, the cards answer.
      await openViewer(page);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
});

test('a card tapped while the page is still setting up opens once it is set up', async () => {
  const { context, page, problems } = await openPage(browser, PHONE);
  try {
    // The rest of the page held back, as on a slow phone: the first screen shows, the cards are
    // still inert.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/static/js/library-page.js', async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(`${server.base}/`);
    await page.waitForSelector('.image-item img.loaded');
    const card = page.locator('.image-item').nth(1);
    const name = await card.getAttribute('data-file-path');
    const box = await card.boundingBox();
    await page.touchscreen.tap(box.x + box.width / 2, box.y + 20);
    assert.equal(await page.evaluate(() => document.querySelector('#content').inert), true);
    assert.equal(await page.locator('dialog.viewer[open]').count(), 0);
    release();
    await page.waitForSelector('dialog.viewer[open]');
    assert.equal(await page.textContent('.viewer-name'), name);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
