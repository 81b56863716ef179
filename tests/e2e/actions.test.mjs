// The user's own actions against the real server and real commands: the input form, the output
// dialog, a card dropped or the grid reloaded after a command, stopping a running command, and
// folder actions from the folder menu on a phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot, gotoLibrary,
} from './helpers.mjs';
import { png } from './fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const PHONE = { viewport: { width: 390, height: 844 }, mobile: true };

const ACTIONS = [
  { name: '縮小', icon: '🔽', command: 'echo "{name}" {input:幅|1920} {input:形式|png|jpg|webp}' },
  { name: '複製', icon: '📄', command: 'cp {file} {dir}/copy_{name}', reload: true },
  { name: '片付け', icon: '🧹', command: 'mv {file} {dir}/../moved_{name}', confirm: true },
  { name: '失敗', icon: '💥', command: 'echo partial; echo 読めません >&2; exit 2' },
  { name: '待つ', icon: '⏳', command: 'echo $$ > {dir}/../pid; exec sleep 30' },
];

const FOLDER_ACTIONS = [
  { name: '一覧', icon: '📋', command: 'ls', confirm: true },
  { name: 'ゴミ箱へ', icon: '🗑', command: 'trash .' },
];

async function startActions() {
  return startServer({
    frontEnd: true,
    files: {
      'lib/alpha.png': png(48, 32, [80, 130, 220], [10, 20, 60]),
      "lib/it's $(x).png": png(40, 40, [220, 90, 90], [40, 10, 10]),
      'lib/gamma.png': png(32, 32, [90, 200, 120], [10, 40, 20]),
      'lib/sub/one.png': png(24, 24),
      'lib/sub/two.txt': 'x',
    },
    config: (dir) => ({
      root_dirs: [path.join(dir, 'lib')], actions: ACTIONS, folder_actions: FOLDER_ACTIONS,
    }),
  });
}

const cardNames = (page) => page.$$eval('.image-item', (els) => els.map((e) => e.dataset.filePath));

async function clickAction(page, rel, index) {
  const card = page.locator(`.image-item[data-file-path="${rel}"]`);
  await card.hover();
  await card.locator(`.btn-action[data-action-index="${index}"]`).click();
}

// The failing action's answer is a 500 by design; anything else is a fault.
const unexpected = (problems) => problems.filter((p) => !p.includes('status of 500'));

test('an action with an input form, its output, a reload and a dropped card', async () => {
  const server = await startActions();
  const { context, page, problems } = await openPage(browser, { viewport: { width: 1280, height: 800 } });
  try {
    await gotoLibrary(page, `${server.base}/`);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 3);

    // The form asks for each input placeholder: a text field with its default, a choice list.
    await clickAction(page, "it's $(x).png", 0);
    const form = page.locator('dialog.modal[open]');
    await form.waitFor();
    assert.match(await form.textContent(), /「it's \$\(x\)\.png」に実行します/);
    const width = form.getByLabel('幅');
    assert.equal(await width.inputValue(), '1920');
    assert.deepEqual(await form.locator('select option').allTextContents(), ['png', 'jpg', 'webp']);
    // An empty value is refused in the form itself.
    await width.fill('');
    await form.locator('.btn-primary').click();
    assert.equal(await form.locator('.form-error').textContent(), '値を入力してください。');
    await width.fill('800');
    await form.locator('select').selectOption('jpg');
    await saveScreenshot(page, 'action-input-form.png');
    await form.locator('.btn-primary').click();

    // The hostile name reaches the command as one word, the typed values after it.
    const output = page.locator('dialog.action-output-dialog[open]');
    await output.waitFor();
    assert.equal(await output.locator('.action-output').textContent(), "it's $(x).png 800 jpg\n");
    assert.match(await output.textContent(), /1 行/);
    await saveScreenshot(page, 'action-output.png');
    await output.locator('.btn-primary').click();
    await output.waitFor({ state: 'detached' });

    // A command without output only says it ran; "reload" shows the new file.
    await clickAction(page, 'alpha.png', 1);
    await page.waitForSelector('.image-item[data-file-path="copy_alpha.png"]');
    assert.deepEqual(await cardNames(page), ['alpha.png', 'copy_alpha.png', 'gamma.png', "it's $(x).png"]);
    await page.waitForSelector('.toast-success');

    // "confirm" asks first; a command that moves the file away drops its card.
    await clickAction(page, 'gamma.png', 2);
    const question = page.locator('dialog.modal[open]');
    assert.match(await question.textContent(), /「gamma.png」に「片付け」を実行しますか？/);
    await question.locator('.btn-primary').click();
    await page.waitForFunction(() => !document.querySelector('.image-item[data-file-path="gamma.png"]'));
    assert.match(await page.textContent('.image-stats'), /全 3 枚/);
    assert.ok(existsSync(path.join(server.dir, 'moved_gamma.png')));

    // A failure shows the message and what the command wrote.
    await clickAction(page, 'alpha.png', 3);
    await output.waitFor();
    assert.equal(await output.locator('.action-output-message').textContent(),
      'コマンド実行に失敗しました: exit status 2');
    assert.equal(await output.locator('.action-output').textContent(), 'partial\n読めません\n');
    await output.locator('.btn-primary').click();
    assert.deepEqual(unexpected(problems), []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a long output stays inside the window and scrolls', async () => {
  const server = await startServer({
    frontEnd: true,
    files: { 'lib/alpha.png': png(48, 32) },
    config: (dir) => ({
      root_dirs: [path.join(dir, 'lib')],
      actions: [{ name: '長い', icon: '📜', command: 'seq 1 5000; printf "%0300d\\n" 0' }],
    }),
  });
  const { context, page, problems } = await openPage(browser, PHONE);
  try {
    await gotoLibrary(page, `${server.base}/`);
    await page.click('.image-item img');
    await page.waitForSelector('dialog.viewer[open]');
    // On a phone the viewer's actions wait in a sheet.
    await page.click('dialog.viewer .viewer-sheet-btn');
    await page.click('dialog.viewer .btn-action[data-action-index="0"]');
    const output = page.locator('dialog.action-output-dialog[open]');
    await output.waitFor();
    const box = await output.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 844, `dialog ${JSON.stringify(box)}`);
    const block = await output.locator('.action-output').evaluate((el) => ({
      scrolls: el.scrollHeight > el.clientHeight, wide: el.scrollWidth > el.clientWidth,
    }));
    assert.deepEqual(block, { scrolls: true, wide: false });
    assert.ok(await output.locator('.btn-primary').isVisible());
    assert.match(await output.textContent(), /5001 行/);
    await saveScreenshot(page, 'action-output-long-phone.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('stopping a running command ends it on the server', async () => {
  const server = await startActions();
  const { context, page, problems } = await openPage(browser);
  try {
    await gotoLibrary(page, `${server.base}/`);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 3);
    await clickAction(page, 'alpha.png', 4);
    const notice = page.locator('.toast', { hasText: '「待つ」を実行しています' });
    await notice.waitFor();
    const pidFile = path.join(server.dir, 'pid');
    const pid = Number(readFileSync(pidFile, 'utf8'));
    await notice.locator('.toast-action').click();
    await page.locator('.toast', { hasText: '「待つ」を中止しました' }).waitFor();
    const deadline = Date.now() + 10000;
    while (existsSync(`/proc/${pid}`)) {
      assert.ok(Date.now() < deadline, 'the command outlived the stop');
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('folder actions on the folder menu of a phone', async () => {
  const server = await startActions();
  const { context, page, problems } = await openPage(browser, PHONE);
  try {
    await gotoLibrary(page, `${server.base}/#r=0&f=sub`);
    await page.waitForSelector('.image-item[data-file-path="sub/one.png"]');
    await page.click('.folder-menu-btn');
    const menu = page.locator('.folder-menu');
    await menu.waitFor();
    // The user's folder actions follow the folder's own entries in the one folder menu.
    const titles = await menu.locator('.menu-title').allTextContents();
    assert.deepEqual(titles, ['フォルダ', 'フォルダアクション']);
    const actions = menu.locator('.menu-section', { hasText: 'フォルダアクション' });
    assert.deepEqual(await actions.locator('.menu-item').allTextContents(), ['📋一覧', '🗑ゴミ箱へ']);
    assert.ok(await actions.locator('.menu-label', { hasText: '一覧' }).isVisible(), 'entry names are shown');
    await saveScreenshot(page, 'folder-menu-phone.png');

    // Run in the folder itself, after a confirmation.
    await actions.locator('.menu-item', { hasText: '一覧' }).click();
    await page.locator('dialog.modal[open]', { hasText: '「sub」に「一覧」を実行しますか？' }).waitFor();
    await page.click('dialog.modal[open] .btn-primary');
    const output = page.locator('dialog.action-output-dialog[open]');
    await output.waitFor();
    assert.equal(await output.locator('.action-output').textContent(), 'one.png\ntwo.txt\n');
    await output.locator('.btn-primary').click();

    // Escape closes the menu; a folder that went away takes the page to its parent.
    await page.click('.folder-menu-btn');
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await page.click('.folder-menu-btn');
    await actions.locator('.menu-item', { hasText: 'ゴミ箱へ' }).click();
    await page.locator('.toast', { hasText: 'フォルダ「sub」はなくなったため' }).waitFor();
    await page.waitForFunction(() => window.location.hash === '#r=0');
    assert.ok(!existsSync(path.join(server.dir, 'lib/sub')));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
