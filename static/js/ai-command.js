// "🤖 AIで作成" under an action's command: the user says what the action should do, the assistant
// answers with a one-line command (written into the command field) and, when an outside tool is
// needed, a note about it.
import { api } from './api.js';
import { h } from './dom.js';
import { nextId } from './settings-form.js';
import { withButtonBusy } from './ui.js';

// kind: 'file' or 'folder'. `input` is the command field; `onCommand` is told the new command.
export function aiCommandHelper({ kind, input, onCommand }) {
  const id = nextId('aiq');
  const prompt = h('textarea', {
    id, rows: 2, spellcheck: false,
    placeholder: kind === 'file'
      ? '例: 幅800pxに縮小して、同じフォルダに _small を付けて保存'
      : '例: フォルダの中のPNGをすべてWebPに変換',
  });
  const status = h('div', { class: 'ai-helper-status', 'aria-live': 'polite' });
  const make = h('button', { type: 'button', class: 'btn btn-small btn-primary' }, '作成');
  const box = h('div', { class: 'ai-helper', hidden: true },
    h('label', { for: id }, 'やりたいこと'), prompt,
    h('div', { class: 'add-row' }, make,
      h('small', { class: 'field-hint' }, '提案されたコマンドは、内容を確認してから保存してください。')),
    status);
  const toggle = h('button', {
    type: 'button', class: 'btn btn-small btn-ghost ai-helper-toggle', 'aria-expanded': 'false',
    onclick: () => {
      box.hidden = !box.hidden;
      toggle.setAttribute('aria-expanded', String(!box.hidden));
      if (!box.hidden) prompt.focus();
    },
  }, '🤖 AIで作成');

  async function run() {
    if (!prompt.value.trim()) {
      status.replaceChildren(h('p', { class: 'form-error', role: 'alert' }, 'やりたいことを入力してください'));
      prompt.focus();
      return;
    }
    status.replaceChildren(h('span', { class: 'muted' }, 'AI がコマンドを考えています…'));
    try {
      const res = await api.post('/api/ai/generate', {
        prompt: prompt.value, type: kind === 'file' ? 'file' : 'folder_action',
      }, { quiet: true });
      input.value = res.command || '';
      onCommand(input.value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      status.replaceChildren(
        h('p', { class: 'ai-helper-done' }, `✓ コマンド欄に入れました${res.provider ? `（${res.provider}）` : ''}`),
        res.note ? h('p', { class: 'note note-info ai-note' }, `📝 ${res.note}`) : null);
    } catch (err) {
      status.replaceChildren(h('p', { class: 'form-error', role: 'alert' }, err?.message || String(err)));
    }
  }
  make.addEventListener('click', () => withButtonBusy(make, run));
  prompt.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.isComposing) {
      e.preventDefault();
      withButtonBusy(make, run);
    }
  });
  return h('div', { class: 'ai-helper-wrap' }, toggle, box);
}
