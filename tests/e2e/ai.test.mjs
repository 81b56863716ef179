// The AI assistant in the browser, against a fake OpenAI-compatible server on 127.0.0.1: the
// 🤖 AI設定 tab (masked keys, model list, connection test, save), "🤖 AIで作成" in the action
// editor, and the helpdesk panel whose Markdown answer is rendered without any of its markup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  startServer, launchBrowser, openPage, saveScreenshot, gotoLibrary,
} from './helpers.mjs';

const SECRET = 'sk-e2e-secret-do-not-show';

const HELP_ANSWER = [
  '## 回転',
  '画像を回転するには **R** キーを押します。',
  '',
  '| キー | 動作 |',
  '|---|---|',
  '| R | 🔄 回転 |',
  '',
  '- ビューアーでも使えます',
  '- `trash` も使えます',
  '',
  '<img src=x onerror="window.__pwned=1"> [危険](javascript:window.__pwned=2) [ガイド](https://example.invalid/)',
].join('\n');

// Chat completions answer by what is asked; the model list is fixed.
function startFakeAI() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const send = (obj) => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(obj));
      };
      if (req.method === 'GET' && req.url.endsWith('/models')) {
        send({ data: [{ id: 'local-chat' }, { id: 'local-chat-0613' }, { id: 'nomic-embedding' }] });
        return;
      }
      const msg = JSON.parse(body);
      seen.push({ url: req.url, auth: req.headers.authorization || '', body: msg });
      const system = msg.messages[0].content;
      let content = '2';
      if (system.includes('カスタムコマンド作成')) {
        content = '{"command": "magick \\"{file}\\" -resize 800x \\"{dir}/{basename}_small{ext}\\"", "note": "ImageMagick が必要です: sudo apt install imagemagick"}';
      } else if (system.includes('サポートAIアシスタント')) {
        content = HELP_ANSWER;
      }
      send({ choices: [{ message: { content } }], usage: { prompt_tokens: 5, completion_tokens: 2, total_tokens: 7 } });
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      base: `http://127.0.0.1:${server.address().port}`, seen, close: () => server.close(),
    }));
  });
}

let browser;
let fake;
before(async () => { browser = await launchBrowser(); fake = await startFakeAI(); });
after(async () => { await browser?.close(); fake?.close(); });

const DEVICES = [
  { name: 'desktop', viewport: { width: 1280, height: 800 }, mobile: false },
  { name: 'phone', viewport: { width: 390, height: 844 }, mobile: true },
];

const readConfig = (server) => JSON.parse(readFileSync(path.join(server.dir, 'config.json'), 'utf8'));

for (const device of DEVICES) {
  test(`AI settings, writing a command and the helpdesk (${device.name})`, async () => {
    const server = await startServer({
      frontEnd: true,
      config: {
        ai_providers: [{ id: 'stored', name: '保存済みOpenAI', type: 'openai', api_key: SECRET, base_url: `${fake.base}/openai.com/v1` }],
        active_provider_id: 'stored',
      },
    });
    const { context, page, problems } = await openPage(browser, device);
    const tap = (locator) => (device.mobile ? locator.tap() : locator.click());
    try {
      // ---- the AI tab ----
      const html = await (await fetch(`${server.base}/settings`)).text();
      assert.ok(!html.includes(SECRET), 'the settings page must not carry the stored key');
      await page.goto(`${server.base}/settings#ai`);
      const panel = page.locator('#panel-ai');
      const stored = panel.locator('.provider-edit').first();
      await stored.locator('.key-mask').waitFor();
      assert.equal(await stored.locator('.key-mask').textContent(), '********');
      assert.ok(!(await page.content()).includes(SECRET));
      await saveScreenshot(page, `ai-settings-top-${device.name}.png`);

      await panel.locator('.add-row select').selectOption('openai_compat');
      await tap(panel.getByRole('button', { name: '＋ 接続先を追加' }));
      const added = panel.locator('.provider-edit').nth(1);
      await added.getByLabel('表示名').fill('手元のLLM');
      await added.getByLabel('接続先URL').fill(`${fake.base}/v1/`);
      await tap(added.getByRole('button', { name: 'モデル一覧を取得' }));
      const picked = added.getByLabel('取得したモデル');
      await picked.waitFor();
      assert.deepEqual(await picked.locator('option').allTextContents(), ['モデルを選択（1件）', 'local-chat']);
      await picked.selectOption('local-chat');
      assert.equal(await added.getByLabel('モデル').first().inputValue(), 'local-chat');
      await tap(added.getByText('この接続先を使う'));

      await tap(added.getByRole('button', { name: '接続テスト' }));
      await added.locator('.test-result.ok').waitFor();
      assert.match(await added.locator('.test-result').textContent(), /接続できました.*応答: 2/s);
      // The stored provider's test goes out with the stored key, which the page never saw.
      await tap(stored.getByRole('button', { name: '接続テスト' }));
      await stored.locator('.test-result.ok').waitFor();
      assert.equal(fake.seen.at(-1).auth, `Bearer ${SECRET}`);
      await saveScreenshot(page, `ai-settings-${device.name}.png`, { fullPage: true });

      await tap(panel.locator('.save-btn'));
      await page.locator('.toast', { hasText: 'AI設定を保存しました' }).waitFor();
      const cfg = readConfig(server);
      assert.equal(cfg.ai_providers.length, 2);
      assert.equal(cfg.ai_providers[0].api_key, SECRET);
      assert.equal(cfg.ai_providers[1].model, 'local-chat');
      assert.match(cfg.active_provider_id, /^provider-/);
      assert.equal(cfg.active_provider_id, cfg.ai_providers[1].id);
      await panel.locator('.provider-edit.active', { hasText: '手元のLLM' }).waitFor();

      // ---- "write it with AI" in the action editor ----
      await page.click('#tab-actions');
      const actions = page.locator('#panel-actions');
      await tap(actions.getByRole('button', { name: '＋ 追加' }).first());
      const editor = actions.locator('.action-edit').last();
      await tap(editor.getByRole('button', { name: '🤖 AIで作成' }));
      await editor.getByLabel('やりたいこと').fill('幅800pxに縮小して別名で保存');
      await tap(editor.getByRole('button', { name: '作成', exact: true }));
      await editor.locator('.ai-note').waitFor();
      assert.equal(await editor.getByLabel('コマンド').inputValue(), 'magick "{file}" -resize 800x "{dir}/{basename}_small{ext}"');
      assert.match(await editor.locator('.ai-note').textContent(), /ImageMagick が必要です/);
      assert.match(fake.seen.at(-1).body.messages[0].content, /カスタムコマンド作成/);
      assert.equal(await page.locator('#tab-actions.is-dirty').count(), 1);
      await editor.scrollIntoViewIfNeeded();
      await saveScreenshot(page, `ai-command-${device.name}.png`);

      // ---- the helpdesk ----
      await gotoLibrary(page, server.base);
      await tap(page.getByRole('button', { name: /ヘルプデスク/ }));
      const desk = page.locator('.helpdesk-panel');
      await desk.getByLabel('質問').fill('画像を回転するには？');
      await tap(desk.getByRole('button', { name: '送信' }));
      const answer = desk.locator('.msg-ai .md').last();
      await answer.locator('table').waitFor();
      assert.equal(await answer.locator('strong').first().textContent(), 'R');
      assert.equal(await answer.locator('li').count(), 2);
      assert.equal(await answer.locator('img, script, [onerror]').count(), 0);
      const hrefs = await answer.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
      assert.deepEqual(hrefs, ['https://example.invalid/']);
      assert.match(await answer.textContent(), /<img src=x onerror=/);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.match(await desk.locator('.msg-meta').last().textContent(), /手元のLLM/);
      await saveScreenshot(page, `ai-helpdesk-${device.name}.png`);

      // The guide itself opens read-only in the same panel.
      await tap(desk.getByText('📖 ガイドを読む'));
      await tap(desk.getByRole('button', { name: '設定', exact: true }));
      const guide = desk.locator('.msg-guide .md');
      await guide.locator('h4', { hasText: '🤖 AI設定' }).waitFor();
      await saveScreenshot(page, `ai-guide-${device.name}.png`);
      await page.keyboard.press('Escape');
      await desk.waitFor({ state: 'hidden' });

      assert.ok(!server.output().includes(SECRET), 'the key must not reach the logs');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await server.stop();
    }
  });
}
