// The browser loads the front-end's module scripts and style sheets from /static/: a module with
// a wrong media type or a stale cached copy would break the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser } from './helpers.mjs';

test('module scripts and style sheets load and run from /static/', async () => {
  const server = await startServer({
    files: {
      'static/index.html': '<!doctype html><title>index</title>',
      'static/page.html': `<!doctype html><html><head><meta charset="utf-8">
        <link rel="stylesheet" href="css/app.css"><script type="module" src="js/app.mjs"></script>
        </head><body><p id="msg">読み込み中</p></body></html>`,
      'static/js/app.mjs': "import { text } from './lib.js';\ndocument.getElementById('msg').textContent = text;\n",
      'static/js/lib.js': "export const text = '準備完了';\n",
      'static/css/app.css': '#msg { color: rgb(1, 2, 3); }\n',
    },
  });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(`${server.base}/static/page.html`);
    await page.waitForFunction(() => document.getElementById('msg').textContent === '準備完了');
    const color = await page.$eval('#msg', (el) => getComputedStyle(el).color);
    assert.equal(color, 'rgb(1, 2, 3)');
  } finally {
    await browser.close();
    assert.equal(await server.stop(), 0);
  }
});
