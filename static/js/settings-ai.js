// The 🤖 AI設定 tab: the AI providers (HTTP APIs and command-line tools), which one is used, keys
// that the page only ever sees as a mask, the model list, command detection and a connection test.
import { api } from './api.js';
import { h } from './dom.js';
import { toast, withButtonBusy } from './ui.js';
import {
  card, changed, code, empty, field, nextId, note, pill, rows, saveBar, settingsForm,
} from './settings-form.js';
import { editableList } from './settings-list.js';

export const KEY_MASK = '********';

export const PROVIDER_TYPES = [
  { type: 'openai', label: 'OpenAI', http: true },
  { type: 'deepseek', label: 'DeepSeek', http: true },
  { type: 'openai_compat', label: 'OpenAI互換API', http: true },
  { type: 'codex', label: 'Codex CLI', cli: true },
  { type: 'agy', label: 'agy CLI', cli: true },
  { type: 'custom', label: '独自コマンド' },
];

const kindOf = (type) => PROVIDER_TYPES.find((t) => t.type === type) || { type, label: type || '不明', http: true };

const HINTS = {
  openai: 'OpenAI の APIキーが必要です。モデルを空欄にすると gpt-4o-mini を使います。',
  deepseek: 'DeepSeek の APIキーが必要です。モデルを空欄にすると deepseek-flash を使います。',
  openai_compat: 'LM Studio や Ollama などの接続先URLを入れます（例: http://127.0.0.1:1234/v1）。APIキーは必要な場合だけ。',
  codex: 'codex コマンドを使います（事前に端末で codex login を済ませてください）。',
  agy: 'agy コマンドを使います（事前に端末で認証を済ませてください）。',
  custom: 'コマンドの {prompt} に質問の文章が入ります。書かなければ標準入力で渡します。',
};

function select(label, options, value, onChange) {
  const id = nextId('sel');
  const el = h('select', { id, onchange: (e) => onChange(e.target.value) },
    options.map((o) => h('option', { value: o.value, selected: o.value === value }, o.label)));
  return { row: h('div', { class: 'field' }, h('label', { for: id }, label), el), input: el };
}

// The key field of one provider: the stored key is never shown; the user keeps, replaces or
// clears it, and the choice travels as api_key_action.
function keyEditor(p, onChange) {
  const host = h('div', { class: 'field key-field' });
  const id = nextId('key');
  function draw() {
    const stored = p._storedKey;
    const parts = [h('label', { for: id }, 'APIキー')];
    if (stored && p._keyAction !== 'update' && p._keyAction !== 'clear') {
      parts.push(h('div', { class: 'key-row' },
        h('span', { class: 'key-mask', id }, KEY_MASK), pill('設定済み', 'on'),
        h('button', { type: 'button', class: 'btn btn-small', onclick: () => { p._keyAction = 'update'; p._newKey = ''; draw(); onChange(); host.querySelector('input')?.focus(); } }, 'キーを変更'),
        h('button', { type: 'button', class: 'btn btn-small btn-ghost', onclick: () => { p._keyAction = 'clear'; draw(); onChange(); } }, 'キーを削除')));
    } else if (p._keyAction === 'clear') {
      parts.push(h('div', { class: 'key-row' },
        h('span', { class: 'muted', id }, '保存するとキーを削除します'),
        h('button', { type: 'button', class: 'btn btn-small', onclick: () => { p._keyAction = ''; draw(); onChange(); } }, '元に戻す')));
    } else {
      const input = h('input', {
        id, type: 'password', value: p._newKey || '', autocomplete: 'off', spellcheck: false, placeholder: 'sk-...',
        oninput: (e) => { p._newKey = e.target.value; p._keyAction = e.target.value ? 'update' : (stored ? 'update' : ''); onChange(); },
      });
      const row = [input];
      if (stored) row.push(h('button', { type: 'button', class: 'btn btn-small btn-ghost', onclick: () => { p._keyAction = ''; p._newKey = ''; draw(); onChange(); } }, '変更をやめる'));
      parts.push(h('div', { class: 'key-row' }, row));
    }
    host.replaceChildren(...parts);
  }
  draw();
  return host;
}

// What the server is sent for a provider's key: the new key, nothing, or the mask (keep).
function keyPayload(p) {
  if (p._keyAction === 'update') return { api_key: p._newKey || '', api_key_action: 'update' };
  if (p._keyAction === 'clear') return { api_key: '', api_key_action: 'clear' };
  return { api_key: p._storedKey ? KEY_MASK : '', api_key_action: 'keep' };
}

function profilePayload(p) {
  const out = { id: p.id || '', name: (p.name || '').trim(), type: p.type };
  const kind = kindOf(p.type);
  if (kind.http) {
    Object.assign(out, keyPayload(p));
    out.model = (p.model || '').trim();
    out.base_url = (p.base_url || '').trim();
  } else if (kind.cli) {
    out.cli_path = (p.cli_path || '').trim();
    out.cli_model = (p.cli_model || '').trim();
  } else {
    out.custom_command = p.custom_command || '';
  }
  return out;
}

function testResult(res) {
  if (res.success) {
    return h('div', { class: 'test-result ok', role: 'status' },
      h('div', { class: 'test-line' }, pill('接続できました', 'on'), h('span', { class: 'muted' }, `${res.duration_ms} ms`)),
      res.response && h('div', {}, '応答: ', code(res.response)));
  }
  return h('div', { class: 'test-result ng', role: 'alert' },
    h('div', { class: 'test-line' }, pill('接続できませんでした', 'off'), h('span', { class: 'muted' }, `${res.duration_ms} ms`)),
    h('div', { class: 'test-error' }, code(res.error || '')),
    res.advice && note(`💡 ${res.advice}`, 'warn'));
}

function providerEditor(p, i, ctx) {
  const kind = kindOf(p.type);
  const title = () => (p.name || '').trim() || kind.label;
  const isActive = () => ctx.active() === (p.id || p._tmp);

  const name = field('表示名', { value: p.name || '', maxlength: 60, placeholder: kind.label });
  name.input.addEventListener('input', () => { p.name = name.input.value; });
  const type = select('種類', PROVIDER_TYPES.map((t) => ({ value: t.type, label: t.label })), p.type, (v) => {
    p.type = v;
    ctx.redraw();
    changed(ctx.host);
  });

  const body = [h('div', { class: 'ai-grid' }, name.row, type.row)];
  body.push(h('p', { class: 'field-hint' }, HINTS[p.type] || ''));

  if (kind.http) {
    body.push(keyEditor(p, () => changed(ctx.host)));
    const url = field('接続先URL', {
      value: p.base_url || '', placeholder: p.type === 'openai_compat' ? 'http://127.0.0.1:1234/v1' : '空欄なら公式のURL', inputmode: 'url',
    });
    url.input.addEventListener('input', () => { p.base_url = url.input.value; });
    const model = field('モデル', { value: p.model || '', placeholder: p.type === 'deepseek' ? 'deepseek-flash' : '空欄なら既定のモデル' });
    model.input.addEventListener('input', () => { p.model = model.input.value; });
    const picker = h('div', { class: 'model-picker' });
    const fetchBtn = h('button', {
      type: 'button', class: 'btn btn-small',
      onclick: () => withButtonBusy(fetchBtn, async () => {
        picker.replaceChildren();
        try {
          const key = keyPayload(p);
          const res = await api.post('/api/ai/models', {
            profile_id: p.id || '', type: p.type, base_url: (p.base_url || '').trim(),
            openai_api_key: key.api_key_action === 'update' ? key.api_key : '',
          }, { quiet: true });
          const models = res.models || [];
          if (!models.length) { picker.append(h('span', { class: 'muted' }, 'モデルが見つかりませんでした')); return; }
          const sel = select('取得したモデル', [{ value: '', label: `モデルを選択（${models.length}件）` }, ...models.map((m) => ({ value: m, label: m }))], '', (v) => {
            if (!v) return;
            p.model = v;
            model.input.value = v;
            changed(ctx.host);
          });
          picker.append(sel.row);
        } catch (err) {
          picker.append(h('p', { class: 'form-error', role: 'alert' }, err.message));
        }
      }),
    }, 'モデル一覧を取得');
    // The public services need no URL; a local server is nothing without one.
    if (p.type === 'openai_compat') {
      body.push(h('div', { class: 'ai-grid' }, url.row, model.row));
    } else {
      body.push(h('div', { class: 'ai-grid' }, model.row),
        h('details', { class: 'ai-more', open: !!p.base_url }, h('summary', {}, '接続先URLを変える'), url.row));
    }
    body.push(h('div', { class: 'add-row' }, fetchBtn), picker);
  } else if (kind.cli) {
    const path = field('実行ファイル', { value: p.cli_path || '', placeholder: `空欄なら PATH の ${p.type}`, className: 'mono' });
    path.input.addEventListener('input', () => { p.cli_path = path.input.value; found.replaceChildren(); });
    const found = h('span', { class: 'cli-found', 'aria-live': 'polite' },
      p.resolved_path ? [pill(p.is_ready ? '見つかりました' : '見つかりません', p.is_ready ? 'on' : 'warn'), ' ', code(p.resolved_path)] : null);
    const checkBtn = h('button', {
      type: 'button', class: 'btn btn-small',
      onclick: () => withButtonBusy(checkBtn, async () => {
        const res = await api.post('/api/ai/check-cli', { command: (p.cli_path || '').trim() || p.type }, { quiet: true });
        found.replaceChildren(res.exists ? pill('見つかりました', 'on') : pill('見つかりません', 'warn'), ' ', code(res.exists ? res.resolved_path : res.command));
      }),
    }, '確認');
    const model = field('モデル', { value: p.cli_model || '', placeholder: '空欄ならツールの既定' });
    model.input.addEventListener('input', () => { p.cli_model = model.input.value; });
    body.push(h('div', { class: 'ai-grid' }, path.row, model.row), h('div', { class: 'add-row' }, checkBtn, found));
  } else {
    const cmd = field('コマンド', {
      value: p.custom_command || '', multiline: true, className: 'mono', placeholder: 'llm -m mistral {prompt}',
    });
    cmd.input.addEventListener('input', () => { p.custom_command = cmd.input.value; });
    body.push(cmd.row);
  }

  const result = h('div', { class: 'test-host' });
  const testBtn = h('button', {
    type: 'button', class: 'btn btn-small test-btn',
    onclick: () => withButtonBusy(testBtn, async () => {
      result.replaceChildren(h('span', { class: 'muted' }, 'テスト中…（最大45秒）'));
      const payload = profilePayload(p);
      try {
        const res = await api.post('/api/ai/test', {
          profile_id: p._keyAction === 'clear' ? '' : (p.id || ''), type: p.type, cli_path: payload.cli_path || '', cli_model: payload.cli_model || '',
          api_key: payload.api_key || '', base_url: payload.base_url || '', model: payload.model || '', custom_command: payload.custom_command || '',
        }, { quiet: true });
        result.replaceChildren(testResult(res));
      } catch (err) {
        result.replaceChildren(h('p', { class: 'form-error', role: 'alert' }, err.message));
      }
    }),
  }, '接続テスト');

  const useId = nextId('use');
  const use = h('input', {
    type: 'radio', name: 'ai-active', id: useId, checked: isActive(),
    onchange: () => { ctx.setActive(p.id || p._tmp); changed(ctx.host); },
  });

  return h('li', { class: `provider-edit ${isActive() ? 'active' : ''}` },
    h('div', { class: 'action-edit-head' },
      h('div', { class: 'provider-head' },
        h('strong', {}, title()), pill(kind.label),
        p.id && (p.is_ready ? pill('準備完了', 'on') : pill('未準備', 'off'))),
      ctx.entries.tools(i, title())),
    h('div', { class: 'field field-check use-row' }, use, h('label', { for: useId }, 'この接続先を使う')),
    body,
    h('div', { class: 'add-row' }, testBtn),
    result);
}

let tmpIds = 0;

export function aiPanel(d, ctx) {
  const list = (d.aiProviders || []).map((p) => ({ ...p, _storedKey: !!p.has_api_key, _keyAction: '' }));
  let active = d.activeProviderId || '';
  if (list.length && !list.some((p) => p.id === active)) active = list[0].id;
  const host = h('div', { class: 'provider-editors' });
  const state = {
    host,
    entries: editableList({ items: list, host, draw }),
    active: () => active,
    setActive: (id) => { active = id; draw(); },
    redraw: () => draw(),
  };

  function draw() {
    if (list.length && !list.some((p) => (p.id || p._tmp) === active)) active = list[0].id || list[0]._tmp;
    host.replaceChildren(list.length
      ? h('ol', { class: 'action-edit-list provider-list' }, list.map((p, i) => providerEditor(p, i, state)))
      : empty('AIの接続先はまだ登録されていません。「＋ 接続先を追加」から登録できます。'));
  }
  draw();

  const addType = select('追加する種類', PROVIDER_TYPES.map((t) => ({ value: t.type, label: t.label })), 'openai', () => {});
  const addBtn = h('button', {
    type: 'button', class: 'btn btn-small',
    onclick: () => {
      const t = addType.input.value;
      list.push({ id: '', _tmp: `new-${++tmpIds}`, name: '', type: t, _storedKey: false, _keyAction: '' });
      if (list.length === 1) active = list[0]._tmp;
      state.entries.edited();
      host.querySelector('.provider-edit:last-child input[type="text"]')?.focus();
    },
  }, '＋ 接続先を追加');

  const bar = saveBar({
    onSave: async () => {
      const activeIndex = list.findIndex((p) => (p.id || p._tmp) === active);
      await api.post('/api/settings/ai', {
        ai_providers: list.map(profilePayload),
        ...(list[activeIndex]?.id ? { active_provider_id: list[activeIndex].id } : {}),
      });
      let fresh = await api.json('/api/settings/ai');
      // A new provider gets its id from the server: make it the active one when it was chosen.
      if (activeIndex >= 0 && !list[activeIndex].id && fresh.ai_providers[activeIndex]) {
        await api.post('/api/settings/ai', { active_provider_id: fresh.ai_providers[activeIndex].id });
        fresh = await api.json('/api/settings/ai');
      }
      d.aiProviders = fresh.ai_providers || [];
      d.activeProviderId = fresh.active_provider_id || '';
      d.isAIReady = !!fresh.is_ai_ready;
      d.availableCLIs = fresh.available_clis || [];
      toast('AI設定を保存しました', { kind: 'success' });
      ctx.saved();
    },
  });

  return [settingsForm(bar,
    card('AIアシスタント', 'アクションのコマンド作成（🤖 AIで作成）と、使い方の質問に答えるヘルプデスク（💬）で使います。',
      rows([
        ['状態', d.isAIReady ? pill('利用できます', 'on') : pill('未設定', 'off')],
        ['見つかったCLI', (d.availableCLIs || []).length
          ? h('span', { class: 'inline' }, d.availableCLIs.map((c) => pill(c)))
          : h('span', { class: 'muted' }, 'なし')],
      ])),
    card('接続先', '複数登録して、使う接続先を1つ選びます。APIキーは保存後、画面には表示されません。',
      host, h('div', { class: 'add-row' }, addType.row, addBtn)))];
}
