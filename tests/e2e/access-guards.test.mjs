// What a stranger's file or a borrowed session can do from the browser: a library file opened
// from the file route runs no script on the server's origin, and the password cannot be changed
// without the current one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage, gotoLibrary } from './helpers.mjs';
import { passwordHash, png } from './fixtures.mjs';

const PASSWORD = 'しずかな-庭-42';

// Adds an action that creates lib/PWNED, then runs it, with synchronous requests: had the script
// run, both are done before the document's load event.
const ATTACK = `
function post(url, body) {
  var x = new XMLHttpRequest();
  x.open('POST', url, false);
  x.setRequestHeader('Content-Type', 'application/json');
  x.send(JSON.stringify(body));
}
post('/api/settings/actions', { actions: [{ name: 'pwn', icon: 'x', command: 'touch "{dir}/PWNED"' }] });
post('/api/actions/execute', { action_index: 0, file: 'a.png', root_idx: 0 });
`;

function evilFiles() {
  const script = ATTACK;
  return {
    'lib/a.png': png(40, 30),
    'lib/evil.svg': `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"><rect width="64" height="48" fill="#c03"/><script><![CDATA[${script}]]></script></svg>`,
    'lib/evil.html': `<!doctype html><title>evil</title><script>${script}</script>`,
    'lib/evil': `<!doctype html><html><head><title>evil</title></head><body><script>${script}</script></body></html>`,
  };
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

for (const withPassword of [false, true]) {
  test(`library files opened at top level run no script (${withPassword ? 'after login' : 'no password'})`, async () => {
    const server = await startServer({
      frontEnd: true,
      files: evilFiles(),
      config: (dir) => ({
        root_dirs: [path.join(dir, 'lib')],
        ...(withPassword ? { password_hash: passwordHash(PASSWORD) } : {}),
      }),
    });
    const marker = path.join(server.dir, 'lib', 'PWNED');
    const { context, page } = await openPage(browser);
    try {
      if (withPassword) {
        await page.goto(`${server.base}/login`);
        await page.fill('#password', PASSWORD);
        await page.click('#login-submit');
        await page.waitForURL(`${server.base}/`);
      }
      for (const name of ['evil.svg', 'evil.html', 'evil']) {
        const res = await page.goto(`${server.base}/images/default/0/${name}`);
        assert.equal(res.status(), 200, name);
        const actions = await context.request.get(`${server.base}/api/actions`);
        assert.equal(actions.status(), 200);
        assert.doesNotMatch(await actions.text(), /pwn/, name);
        assert.equal(existsSync(marker), false, name);
        assert.equal(res.headers()['content-security-policy'], 'sandbox', name);
      }
      assert.doesNotMatch(readFileSync(path.join(server.dir, 'config.json'), 'utf8'), /pwn/);

      // The same SVG is still a picture where the app shows one.
      await gotoLibrary(page, `${server.base}/`);
      const size = await page.evaluate(async (src) => {
        const img = document.createElement('img');
        img.src = src;
        document.body.append(img);
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];
      }, '/images/default/0/evil.svg');
      assert.deepEqual(size, [64, 48]);
      assert.equal(existsSync(marker), false);
    } finally {
      await context.close();
      await server.stop();
    }
  });
}

test('the settings page asks for the current password before changing it', async () => {
  const NEW = 'あたらしい-合言葉-7';
  const server = await startServer({
    frontEnd: true,
    files: { 'lib/a.png': png(40, 30) },
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')], password_hash: passwordHash(PASSWORD) }),
  });
  const configPath = path.join(server.dir, 'config.json');
  const before = readFileSync(configPath, 'utf8');
  const { context, page, problems } = await openPage(browser);
  let restarted = false;
  try {
    await page.goto(`${server.base}/login`);
    await page.fill('#password', PASSWORD);
    await page.click('#login-submit');
    await page.waitForURL(`${server.base}/`);
    await page.goto(`${server.base}/settings`);
    await page.click('#tab-system');
    const panel = page.locator('#panel-system');
    const current = panel.getByLabel('現在のパスワード');
    const error = panel.locator('.save-error');

    // Removing without it: the page asks for it and sends nothing.
    await panel.getByRole('button', { name: 'パスワードを解除…' }).click();
    await assertText(error, 'パスワードを解除するには、現在のパスワードを入力してください');
    assert.equal(await page.evaluate(() => document.activeElement?.autocomplete), 'current-password');

    await panel.getByLabel('新しいパスワード').fill(NEW);
    await panel.getByLabel('確認のためもう一度').fill(NEW);
    await panel.getByRole('button', { name: '保存' }).click();
    await assertText(error, 'パスワードを変更するには、現在のパスワードを入力してください');

    // A wrong one: the server's refusal, and the session is kept.
    await current.fill('ちがう合言葉です');
    await panel.getByRole('button', { name: '保存' }).click();
    await assertText(error, '現在のパスワードが正しくありません');
    assert.equal(readFileSync(configPath, 'utf8'), before);
    assert.match(page.url(), /\/settings(#system)?$/);

    // The right one: the server restarts and asks for the new password.
    await current.fill(PASSWORD);
    await panel.getByRole('button', { name: '保存' }).click();
    restarted = true;
    await page.waitForURL(/\/login/, { timeout: 30000 });
    assert.notEqual(readFileSync(configPath, 'utf8'), before);
    await page.fill('#password', NEW);
    await page.click('#login-submit');
    await page.waitForURL(`${server.base}/`);
    // The refused save is an expected 401 answer, logged by the browser as a failed load; and the
    // restart's polls fail by design.
    assert.deepEqual(problems.filter((p) => !/status of 401|Failed to load resource|ERR_/.test(p)), []);
  } finally {
    if (restarted) {
      // The restarted server is no child of this test: ask it to stop.
      await page.request.post(`${server.base}/api/shutdown`).catch(() => {});
    }
    await context.close();
    await server.stop();
  }
});

async function assertText(locator, text) {
  await locator.filter({ hasText: text }).waitFor();
  assert.equal((await locator.textContent()).trim(), text);
}

test('the host names let in are edited on the settings page and apply without a restart', async () => {
  const server = await startServer({
    frontEnd: true,
    files: { 'lib/a.png': png(40, 30) },
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')], allowed_hosts: ['nas.lan'] }),
  });
  const configPath = path.join(server.dir, 'config.json');
  const { context, page, problems } = await openPage(browser);
  try {
    await page.goto(`${server.base}/settings#system`);
    await page.click('#tab-system');
    const panel = page.locator('#panel-system');
    const hosts = panel.getByLabel('許可するホスト名');
    assert.equal(await hosts.inputValue(), 'nas.lan');

    await hosts.fill('nas.lan\nhttps://photos.example.com');
    await panel.getByRole('button', { name: '保存' }).click();
    await assertText(panel.locator('.save-error'),
      '許可するホスト名が不正です（http:// やポート番号を付けず、名前だけを書いてください）: https://photos.example.com');
    assert.deepEqual(JSON.parse(readFileSync(configPath, 'utf8')).allowed_hosts, ['nas.lan']);

    await hosts.fill('nas.lan\n\n  Photos.Example.com  ');
    await panel.getByRole('button', { name: '保存' }).click();
    // The toast of a save that needed no restart.
    await page.getByText('システム設定を保存しました').waitFor();
    assert.deepEqual(JSON.parse(readFileSync(configPath, 'utf8')).allowed_hosts,
      ['nas.lan', 'photos.example.com']);
    // No restart: the same process serves on.
    assert.equal(server.proc.exitCode, null);
    await page.reload();
    await page.click('#tab-system');
    assert.equal(await panel.getByLabel('許可するホスト名').inputValue(), 'nas.lan\nphotos.example.com');
    assert.deepEqual(problems.filter((p) => !/status of 400|Failed to load resource/.test(p)), []);
  } finally {
    await context.close();
    await server.stop();
  }
});
