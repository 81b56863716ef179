// Renaming the files of the folder on screen by a pattern. Every change of the form asks the
// server for a preview; the table marks what changes and what conflicts, and the rename runs only
// when nothing conflicts. The server checks everything again when it runs.
import { api } from './api.js';
import { h } from './dom.js';
import { checkField } from './form-controls.js';
import { library } from './library.js';
import { openModal, toast } from './ui.js';

// Short enough to feel live, long enough not to ask for every key of a word being typed.
const PREVIEW_DELAY_MS = 180;

let uid = 0;

function textField(label, hint, placeholder) {
  const id = `br-${++uid}`;
  const input = h('input', {
    id, type: 'text', autocomplete: 'off', spellcheck: false, placeholder,
  });
  return {
    input,
    row: h('div', { class: 'field' }, h('label', { for: id }, label), input,
      hint && h('small', { class: 'field-hint' }, hint)),
  };
}

export function openBulkRename() {
  const folder = library.state.folder;
  const rootIdx = library.rootIdx;
  const pattern = textField('検索する文字列', '', '例: IMG_');
  const replacement = textField('置き換える文字列',
    '{n} {nn} {nnn} {nnnn} で連番（一致したファイルだけを 1 から数えます）。正規表現では $1 や ${name} でグループを使えます。',
    '例: 旅行_{nnn}_');
  const useRegex = checkField('正規表現を使う', false);
  const caseInsensitive = checkField('大文字と小文字を区別しない', false);
  const includeExt = checkField('拡張子も対象にする', false);
  const scopeId = `br-${++uid}`;
  const scope = h('select', { id: scopeId },
    h('option', { value: 'all' }, 'すべてのファイル'),
    h('option', { value: 'images' }, '画像ファイルのみ'));
  const summary = h('p', { class: 'br-summary', 'aria-live': 'polite' });
  const error = h('p', { class: 'form-error', role: 'alert' });
  const tbody = h('tbody');
  const table = h('table', { class: 'br-table' },
    h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, '現在の名前'),
      h('th', { scope: 'col', 'aria-hidden': 'true' }, ''), h('th', { scope: 'col' }, '変更後の名前'))),
    tbody);

  const body = h('div', { class: 'br-layout' },
    h('div', { class: 'br-form' },
      pattern.row,
      replacement.row,
      h('div', { class: 'br-checks' }, useRegex.row, caseInsensitive.row, includeExt.row),
      h('div', { class: 'field' }, h('label', { for: scopeId }, '対象'), scope)),
    h('div', { class: 'br-preview' }, summary, error, h('div', { class: 'br-table-wrap' }, table)));

  let last = null;
  let seq = 0;
  let timer = 0;

  const request = () => ({
    root_idx: rootIdx,
    folder,
    pattern: pattern.input.value,
    replacement: replacement.input.value,
    use_regex: useRegex.input.checked,
    case_insensitive: caseInsensitive.input.checked,
    include_ext: includeExt.input.checked,
    target_scope: scope.value,
  });

  function draw(result) {
    const items = result?.items || [];
    tbody.replaceChildren(...items.map((item) => {
      const cls = item.conflict ? 'conflict' : item.changed ? 'changed' : '';
      return h('tr', { class: cls },
        h('td', { class: 'br-old' }, item.old_name),
        h('td', { class: 'br-arrow', 'aria-hidden': 'true' }, item.changed ? '→' : ''),
        h('td', { class: 'br-new' },
          h('span', {}, item.changed ? item.new_name : '（変更なし）'),
          item.error && h('small', { class: 'br-error' }, item.error)));
    }));
    if (!result) {
      summary.textContent = '';
      return;
    }
    const parts = [`対象 ${result.total_files} 件`, `変更 ${result.changed_count} 件`];
    if (result.conflict_count) parts.push(`問題 ${result.conflict_count} 件`);
    summary.textContent = parts.join(' ・ ');
    summary.classList.toggle('has-conflict', result.conflict_count > 0);
  }

  function canRun() {
    return !!last && last.changed_count > 0 && last.conflict_count === 0 && !error.textContent;
  }

  function syncRun() {
    const run = actions[1].element;
    if (!run) return;
    run.disabled = !canRun();
    run.textContent = last?.changed_count ? `${last.changed_count} 件の名前を変更` : '名前を変更';
  }

  async function preview() {
    const mine = ++seq;
    try {
      const res = await api.post('/api/folders/bulk-rename/preview', request(), { quiet: true });
      if (mine !== seq) return;
      error.textContent = '';
      last = res.result;
      draw(last);
    } catch (err) {
      if (mine !== seq) return;
      error.textContent = err.message;
      last = err.data?.result || null;
      draw(last);
    }
    syncRun();
  }

  function schedule() {
    clearTimeout(timer);
    last = null;
    syncRun();
    timer = setTimeout(preview, PREVIEW_DELAY_MS);
  }

  for (const el of [pattern.input, replacement.input]) el.addEventListener('input', schedule);
  for (const el of [useRegex.input, caseInsensitive.input, includeExt.input, scope]) {
    el.addEventListener('change', schedule);
  }

  const actions = [
    { label: 'キャンセル', value: null, kind: 'ghost' },
    { label: '名前を変更', value: 'run', kind: 'primary' },
  ];
  const { dialog } = openModal({
    title: `ファイル名を一括変更 — ${folder ? folder.slice(folder.lastIndexOf('/') + 1) : 'ルート'}`,
    body,
    size: 'lg',
    className: 'bulk-rename-dialog',
    actions,
    onAction: async (value) => {
      if (value !== 'run') return true;
      if (!canRun()) return false;
      const run = actions[1].element;
      run.disabled = true;
      try {
        const res = await api.post('/api/folders/bulk-rename/execute', request());
        toast(`${res.renamed_count} 件のファイル名を変更しました`, { kind: 'success' });
        library.refresh();
        return true;
      } catch (err) {
        error.textContent = err.message;
        last = err.data?.result || null;
        draw(last);
        syncRun();
        return false;
      }
    },
  });
  dialog.addEventListener('close', () => clearTimeout(timer));
  syncRun();
  preview();
  pattern.input.focus();
}
