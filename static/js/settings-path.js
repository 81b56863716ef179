// The PATH tab: extra folders searched for the commands of actions and external tools, and the
// whole list the server recognises, with whether each folder exists.
import { api } from './api.js';
import { h } from './dom.js';
import { toast } from './ui.js';
import { pickDirectory } from './dir-browser.js';
import {
  card, code, empty, pill, saveBar, settingsForm,
} from './settings-form.js';
import { editableList } from './settings-list.js';

const SOURCES = { custom: '追加', system: 'PATH' };

function recognizedTable(list) {
  if (!list.length) return empty('認識されているフォルダはありません。');
  return h('table', { class: 'path-table' },
    h('thead', {}, h('tr', {}, h('th', {}, 'フォルダ'), h('th', {}, '由来'), h('th', {}, '状態'))),
    h('tbody', {}, list.map((p) => h('tr', {},
      h('td', {}, code(p.path)),
      h('td', {}, SOURCES[p.source] || p.source),
      h('td', {}, p.exists ? pill('あり', 'on') : pill('見つかりません', 'warn'))))));
}

export function pathPanel(d, ctx) {
  const paths = [...(d.customPaths || [])];
  const host = h('div', {});
  const input = h('input', {
    type: 'text', class: 'path-input', placeholder: '例: /opt/tools/bin', spellcheck: false, autocomplete: 'off',
    'aria-label': '追加するフォルダのパス',
  });
  const entries = editableList({
    items: paths, host, draw, afterRemove: () => input.focus(),
  });

  function draw() {
    host.replaceChildren(paths.length
      ? h('ol', { class: 'path-list' }, paths.map((p, i) => h('li', { class: 'path-item' },
        code(p),
        entries.tools(i, p))))
      : empty('追加のフォルダはありません。'));
  }
  draw();

  function addPath(p) {
    const v = p.trim();
    if (!v) return;
    if (!paths.includes(v)) paths.push(v);
    entries.edited();
  }
  input.addEventListener('keydown', (e) => {
    // Enter adds the typed folder; it does not save the tab.
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      addPath(input.value);
      input.value = '';
    }
  });

  const bar = saveBar({
    onSave: async () => {
      // A folder typed but not yet added is what the user means to save too.
      if (input.value.trim()) {
        addPath(input.value);
        input.value = '';
      }
      const res = await api.post('/api/settings/path', { custom_paths: paths });
      d.customPaths = res.custom_paths || [];
      d.recognizedPaths = res.recognized_paths || [];
      toast(res.message || 'カスタムPATH設定を保存しました', { kind: 'success' });
      ctx.saved();
    },
  });

  return [settingsForm(bar,
    card('追加の検索フォルダ', 'アクションや外部ツールの実行時に、PATH に加えて探すフォルダです。', host,
      h('div', { class: 'add-row path-add' },
        input,
        h('button', { type: 'button', class: 'btn btn-small', onclick: () => { addPath(input.value); input.value = ''; input.focus(); } }, '追加'),
        h('button', {
          type: 'button',
          class: 'btn btn-small btn-ghost',
          onclick: async () => {
            const dir = await pickDirectory({ title: '検索フォルダを選択', okLabel: 'このフォルダを追加' });
            if (dir) addPath(dir);
          },
        }, 'フォルダを選択…'))),
    card('認識されているフォルダ', 'コマンドを探す順に並んでいます。保存すると更新されます。', recognizedTable(d.recognizedPaths || [])))];
}
