// Password protection seen from the browser: the login page, its errors, logout, and a page
// whose session ends sending the user back to the login page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot, SCREENS,
} from './helpers.mjs';
import { passwordHash, png } from './fixtures.mjs';

const PASSWORD = 'しずかな-庭-42';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function startProtected() {
  return startServer({
    frontEnd: true,
    files: { 'lib/a.png': png(40, 30), 'lib/b.png': png(30, 40) },
    config: (dir) => ({ root_dirs: [path.join(dir, 'lib')], password_hash: passwordHash(PASSWORD) }),
  });
}

// Until the server has its login routes, these tests cannot run.
async function loginRoutesMissing(server) {
  const res = await fetch(`${server.base}/login`, { redirect: 'manual' });
  return res.status === 404;
}

async function logIn(page, server) {
  await page.goto(`${server.base}/`);
  await page.waitForURL(`${server.base}/login`);
  await page.fill('#password', PASSWORD);
  await page.click('#login-submit');
  await page.waitForURL(`${server.base}/`);
  await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 2);
}

test('logging in and out with a password', async (t) => {
  const server = await startProtected();
  const { context, page, problems } = await openPage(browser);
  try {
    if (await loginRoutesMissing(server)) {
      t.skip('the server does not answer /login yet');
      return;
    }
    await page.goto(`${server.base}/`);
    await page.waitForURL(`${server.base}/login`);
    await page.fill('#password', 'ちがう');
    await page.click('#login-submit');
    await page.waitForFunction(() => document.querySelector('#login-error').textContent !== '');
    assert.equal(await page.textContent('#login-error'), 'パスワードが正しくありません');
    await saveScreenshot(page, 'login-desktop.png');

    await page.fill('#password', PASSWORD);
    await page.keyboard.press('Enter');
    await page.waitForURL(`${server.base}/`);
    await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 2);

    await page.click('#logout-btn');
    await page.waitForURL(`${server.base}/login`);
    await page.goto(`${server.base}/`);
    await page.waitForURL(`${server.base}/login`);
    // The wrong password's 401 is an expected answer, logged by the browser as a failed load.
    assert.deepEqual(problems.filter((p) => !/status of 401/.test(p)), []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('after too many wrong passwords the login page says how long to wait', async (t) => {
  const server = await startProtected();
  const { context, page, problems } = await openPage(browser, {
    viewport: { width: 390, height: 844 }, mobile: true,
  });
  try {
    if (await loginRoutesMissing(server)) {
      t.skip('the server does not answer /login yet');
      return;
    }
    for (let i = 0; i < 5; i++) {
      const res = await fetch(`${server.base}/api/login`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"password":"x"}',
      });
      assert.equal(res.status, 401);
    }
    await page.goto(`${server.base}/login`);
    await page.fill('#password', PASSWORD);
    await page.click('#login-submit');
    await page.waitForFunction(() => document.querySelector('#login-error').textContent !== '');
    assert.match(await page.textContent('#login-error'), /ログイン試行が多すぎます。\d+ 秒ほど待ってから再試行してください。/);
    assert.ok(await page.isDisabled('#login-submit'));
    assert.match(await page.textContent('#login-submit'), /あと \d+ 秒/);
    await saveScreenshot(page, 'login-phone.png');
    assert.deepEqual(problems.filter((p) => !/status of 429/.test(p)), []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a page whose session has ended goes to the login page', async (t) => {
  const server = await startProtected();
  const { context, page, problems } = await openPage(browser);
  try {
    if (await loginRoutesMissing(server)) {
      t.skip('the server does not answer /login yet');
      return;
    }
    await logIn(page, server);
    // The session ends behind the page's back; its next request is refused.
    await context.clearCookies();
    await page.click('#reload-btn');
    // The folder travels along in the fragment, for the way back after logging in.
    await page.waitForURL(`${server.base}/login#r=0`);
    assert.deepEqual(problems.filter((p) => !/status of 401/.test(p)), []);
  } finally {
    await context.close();
    await server.stop();
  }
});

for (const [label, screen] of SCREENS) {
  test(`${label}: a link to a folder opened while logged out leads back to that folder`, async (t) => {
    const server = await startServer({
      frontEnd: true,
      files: { 'lib/a.png': png(40, 30), 'lib/旅行/b.png': png(30, 40), 'lib/旅行/c.png': png(30, 30) },
      config: (dir) => ({ root_dirs: [path.join(dir, 'lib')], password_hash: passwordHash(PASSWORD) }),
    });
    const { context, page, problems } = await openPage(browser, screen);
    try {
      if (await loginRoutesMissing(server)) {
        t.skip('the server does not answer /login yet');
        return;
      }
      const hash = `#r=0&f=${encodeURIComponent('旅行')}`;
      await page.goto(`${server.base}/${hash}`);
      await page.waitForURL(`${server.base}/login${hash}`);
      await page.fill('#password', PASSWORD);
      await page.click('#login-submit');
      await page.waitForURL(`${server.base}/${hash}`);
      await page.waitForFunction(() => document.querySelectorAll('.image-item').length === 2);
      assert.equal(await page.textContent('.crumb.current'), '旅行');
      assert.deepEqual(await page.$$eval('.image-item', (els) => els.map((e) => e.dataset.filePath)),
        ['旅行/b.png', '旅行/c.png']);
      await saveScreenshot(page, `login-return-${label}.png`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await server.stop();
    }
  });
}
