// The 基本設定 tab: the library's root folders (chosen with the folder picker, ordered, removed)
// and what deleting does.
import { api } from './api.js';
import { h, baseName } from './dom.js';
import { segmented } from './form-controls.js';
import { toast } from './ui.js';
import { pickDirectory } from './dir-browser.js';
import { trashCard } from './trash-card.js';
import {
  card, changed, empty, saveBar, settingsForm,
} from './settings-form.js';
import { editableList } from './settings-list.js';

const MODE_TEXT = {
  trash: '削除したファイルはゴミ箱へ移動し、あとから元に戻せます。',
  permanent: '削除したファイルはすぐに消え、元に戻せません。',
};

export function basicPanel(d, ctx) {
  const roots = [...(d.rootDirs || [])];
  let mode = d.deleteMode === 'permanent' ? 'permanent' : 'trash';

  const list = h('div', { class: 'root-host' });
  const addBtn = h('button', { type: 'button', class: 'btn', onclick: add }, '＋ フォルダを追加…');
  const entries = editableList({
    items: roots, host: list, draw, afterRemove: () => addBtn.focus(),
  });

  function draw() {
    list.replaceChildren(roots.length
      ? h('ol', { class: 'root-list' }, roots.map((dir, i) => h('li', { class: 'root-item' },
        h('span', { class: 'root-index', title: 'ルート番号' }, String(i)),
        h('div', { class: 'root-text' },
          h('strong', {}, baseName(dir)),
          h('span', { class: 'root-path' }, dir)),
        h('div', { class: 'root-actions' },
          // The saved index is what the library page knows the folder by.
          d.rootDirs[i] === dir && h('a', { class: 'btn btn-small btn-ghost', href: `/#r=${i}` }, '開く'),
          entries.tools(i, baseName(dir), '外す')))))
      : empty('まだフォルダが登録されていません。画像の入っているフォルダを追加すると、ライブラリに表示されます。'));
  }
  draw();

  async function add() {
    const dir = await pickDirectory({ title: 'ライブラリに追加するフォルダ', okLabel: 'このフォルダを追加' });
    if (!dir) return;
    if (roots.includes(dir)) {
      toast('このフォルダはすでに登録されています');
      return;
    }
    entries.add(dir);
  }

  const modeText = h('p', { class: 'field-hint mode-text' });
  const showMode = () => {
    modeText.textContent = MODE_TEXT[mode];
    modeText.classList.toggle('warn-text', mode === 'permanent');
  };
  showMode();
  const modeSeg = segmented('削除モード', [['trash', '🗑️ ゴミ箱へ移動'], ['permanent', '⚠️ 完全に削除']], mode, (v) => {
    mode = v;
    showMode();
    changed(modeSeg.el);
  });

  const bar = saveBar({
    onSave: async () => {
      // An empty list would empty only the running server: the file keeps its folders, and they
      // would come back at the next start.
      if (!roots.length && d.rootDirs.length) {
        throw new Error('ライブラリのフォルダをすべて外すことはできません。1つ以上登録してください。');
      }
      const wasConfigured = d.rootDirs.length > 0;
      const res = await api.post('/api/settings/directory', { root_dirs: roots, delete_mode: mode });
      d.rootDirs = [...roots];
      d.configured = roots.length > 0;
      d.deleteMode = mode;
      if (d.presets?.delete) d.presets.delete.mode = mode;
      toast(res?.message || '基本設定を保存しました', {
        kind: 'success',
        action: !wasConfigured && roots.length
          ? { label: 'ライブラリを開く', onClick: () => window.location.assign('/') }
          : null,
      });
      ctx.saved();
    },
  });

  return [settingsForm(bar,
    card('ライブラリのフォルダ', '画像を表示するフォルダ（ルートディレクトリ）です。上から順に番号が付きます。',
      list, h('div', { class: 'add-row' }, addBtn)),
    card('削除の方法', '画像やフォルダを削除したときの動作です。',
      h('div', { class: 'field' }, modeSeg.el, modeText)), trashCard())];
}
