// The helpdesk: a 💬 button in the corner of every page opens a panel where the user asks how
// the program works; the assistant answers from the built-in guide, shown as rendered Markdown.
import { api } from './api.js';
import { h } from './dom.js';
import { pushKeyLayer } from './keys.js';
import { renderMarkdown } from './markdown.js';

const EXAMPLES = ['画像を回転するキーは？', 'スマートフォンから使うには？', 'アクションで使えるプレースホルダーは？'];

// The guide's pages, fetched when first opened; a page opens rendered in the conversation.
function guideList() {
  const list = h('ul', { class: 'helpdesk-guide-list' });
  const box = h('details', { class: 'helpdesk-guide' }, h('summary', {}, '📖 ガイドを読む'), list);
  let loaded = false;
  box.addEventListener('toggle', async () => {
    if (!box.open || loaded) return;
    loaded = true;
    try {
      const { pages } = await api.json('/api/ai/guide', { quiet: true });
      list.replaceChildren(...pages.map((p) => h('li', {}, h('button', {
        type: 'button', class: 'link-btn', onclick: () => showPage(box, p),
      }, p.title))));
    } catch (err) {
      loaded = false;
      list.replaceChildren(h('li', { class: 'form-error' }, err?.message || String(err)));
    }
  });
  return box;
}

async function showPage(box, page) {
  const log = box.closest('.helpdesk-log');
  try {
    const text = await api.text('/api/ai/guide', { query: { page: page.name }, quiet: true });
    const view = h('div', { class: 'msg msg-ai msg-guide' }, h('div', { class: 'md' }, renderMarkdown(text)),
      h('small', { class: 'msg-meta' }, `ガイド: ${page.name}`));
    log.append(view);
    view.scrollIntoView({ block: 'start' });
  } catch (err) {
    log.append(h('div', { class: 'msg msg-ai msg-error', role: 'alert' }, err?.message || String(err)));
  }
}

function buildPanel() {
  const log = h('div', { class: 'helpdesk-log', 'aria-live': 'polite' },
    h('p', { class: 'helpdesk-intro' },
      'Vuzel の使い方を質問できます。AI が内蔵のガイドをもとに答えます（「🤖 AI設定」の接続先を使います）。'),
    h('div', { class: 'helpdesk-examples' }, EXAMPLES.map((q) => h('button', {
      type: 'button', class: 'helpdesk-example', onclick: () => { input.value = q; input.focus(); },
    }, q))),
    guideList());
  const input = h('textarea', {
    id: 'helpdesk-question', rows: 2, placeholder: '質問を入力（Ctrl+Enter で送信）', 'aria-label': '質問', enterkeyhint: 'send',
  });
  const send = h('button', { type: 'submit', class: 'btn btn-primary helpdesk-send' }, '送信');
  const form = h('form', { class: 'helpdesk-form', novalidate: true }, input, send);
  const close = h('button', { type: 'button', class: 'icon-btn', 'aria-label': 'ヘルプデスクを閉じる' }, '×');
  const panel = h('aside', {
    class: 'helpdesk-panel', role: 'dialog', 'aria-modal': 'false', 'aria-labelledby': 'helpdesk-title', hidden: true,
  },
  h('header', { class: 'helpdesk-head' }, h('h2', { id: 'helpdesk-title' }, '💬 ヘルプデスク'), close),
  log, form);

  let pending = false;
  async function ask() {
    const question = input.value.trim();
    if (!question || pending) return;
    pending = true;
    send.disabled = true;
    log.append(h('div', { class: 'msg msg-user' }, question));
    const waiting = h('div', { class: 'msg msg-ai msg-wait' }, '回答を待っています…');
    log.append(waiting);
    input.value = '';
    log.scrollTop = log.scrollHeight;
    try {
      const res = await api.post('/api/ai/helpdesk', { question }, { quiet: true });
      waiting.replaceWith(h('div', { class: 'msg msg-ai' },
        h('div', { class: 'md' }, res.answer ? renderMarkdown(res.answer) : h('p', { class: 'muted' }, '（回答が空でした）')),
        res.provider && h('small', { class: 'msg-meta' }, res.provider)));
    } catch (err) {
      waiting.replaceWith(h('div', { class: 'msg msg-ai msg-error', role: 'alert' }, err?.message || String(err)));
    } finally {
      pending = false;
      send.disabled = false;
      log.scrollTop = log.scrollHeight;
    }
  }
  form.addEventListener('submit', (e) => { e.preventDefault(); ask(); });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.isComposing) { e.preventDefault(); ask(); }
  });
  return { panel, input, close };
}

export function initHelpdesk() {
  if (document.querySelector('.helpdesk-toggle')) return;
  const { panel, input, close } = buildPanel();
  const toggle = h('button', {
    type: 'button', class: 'helpdesk-toggle', 'aria-label': 'ヘルプデスク（使い方を質問）', title: 'ヘルプデスク', 'aria-expanded': 'false',
  }, '💬');
  let popKeys = null;
  function setOpen(open) {
    panel.hidden = !open;
    toggle.setAttribute('aria-expanded', String(open));
    if (open) {
      // Keys typed in the panel belong to it, not to the page's shortcuts; Escape closes it.
      popKeys = pushKeyLayer((e) => { if (e.key === 'Escape') setOpen(false); });
      input.focus();
    } else {
      if (popKeys) popKeys();
      popKeys = null;
      toggle.focus();
    }
  }
  toggle.addEventListener('click', () => setOpen(panel.hidden));
  close.addEventListener('click', () => setOpen(false));
  document.body.append(toggle, panel);
}
