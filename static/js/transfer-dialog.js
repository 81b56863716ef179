// Copying or moving the images of the folder on screen into a folder of any root: the user walks
// the destination root's folders and picks one.
import { api } from './api.js';
import { h, baseName } from './dom.js';
import { segmented } from './form-controls.js';
import { library } from './library.js';
import { openModal, toast } from './ui.js';

export function openTransfer() {
  const srcRoot = library.rootIdx;
  const srcPath = library.state.folder;
  let mode = 'copy';
  let destRoot = srcRoot;
  let destPath = srcPath;
  let seq = 0;

  const modeSeg = segmented('コピーか移動か', [['copy', '📄 コピー'], ['move', '📦 移動']], mode, (v) => {
    mode = v;
    syncRun();
  });
  const rootSelect = h('select', { class: 'select', 'aria-label': '移動先のルートフォルダ' },
    library.rootDirs.map((dir, i) => h('option', { value: String(i), selected: i === destRoot, title: dir },
      baseName(dir))));
  rootSelect.addEventListener('change', () => {
    destRoot = Number(rootSelect.value);
    go('');
  });
  const where = h('p', { class: 'tr-where' });
  const upBtn = h('button', { type: 'button', class: 'btn btn-small btn-ghost', onclick: () => go(parentOfPath(destPath)) },
    '↑ 上の階層へ');
  const list = h('ul', { class: 'tr-list', 'aria-label': '移動先のサブフォルダ' });
  const error = h('p', { class: 'form-error', role: 'alert' });

  function parentOfPath(p) {
    const i = p.lastIndexOf('/');
    return i < 0 ? '' : p.slice(0, i);
  }

  function same() {
    return destRoot === srcRoot && destPath === srcPath;
  }

  function syncRun() {
    const run = actions[1].element;
    if (!run) return;
    run.disabled = same();
    run.textContent = mode === 'move' ? 'ここへ移動' : 'ここへコピー';
  }

  async function go(path) {
    const mine = ++seq;
    try {
      const res = await api.json('/api/folders/list', { query: { root_idx: destRoot, path }, quiet: true });
      if (mine !== seq) return;
      destPath = res.current_path ?? path;
      error.textContent = '';
      const rootName = baseName(library.rootDirs[destRoot] || '');
      where.replaceChildren(`移動先: ${rootName}${destPath ? ` / ${destPath.split('/').join(' / ')}` : ''}`,
        same() ? h('span', { class: 'tr-same' }, '（移動元と同じフォルダです）') : '');
      upBtn.disabled = !destPath;
      const names = res.subfolders || [];
      list.replaceChildren(...(names.length ? names.map((name) => h('li', {},
        h('button', {
          type: 'button',
          class: 'tr-item',
          onclick: () => go(destPath ? `${destPath}/${name}` : name),
        }, h('span', { 'aria-hidden': 'true' }, '📁'), ` ${name}`)))
        : [h('li', { class: 'tr-empty' }, 'サブフォルダはありません')]));
      syncRun();
    } catch (err) {
      if (mine === seq) error.textContent = err.message;
    }
  }

  const sourceName = srcPath ? baseName(srcPath) : baseName(library.rootDirs[srcRoot] || '') || 'ルート';
  const body = h('div', { class: 'tr-layout' },
    h('p', { class: 'form-intro' }, `「${sourceName}」の中の画像（サブフォルダは含みません）を、選んだフォルダへコピーまたは移動します。同じ名前があるときは連番を付けます。`),
    h('div', { class: 'field' }, modeSeg.el),
    h('div', { class: 'tr-nav' }, library.rootDirs.length > 1 ? rootSelect : null, upBtn),
    where,
    h('div', { class: 'tr-list-wrap' }, list),
    error);

  const actions = [
    { label: 'キャンセル', value: null, kind: 'ghost' },
    { label: 'ここへコピー', value: 'run', kind: 'primary' },
  ];
  openModal({
    title: '画像をコピー・移動',
    body,
    size: 'md',
    className: 'transfer-dialog',
    actions,
    onAction: async (value) => {
      if (value !== 'run') return true;
      if (same()) return false;
      const run = actions[1].element;
      run.disabled = true;
      try {
        const res = await api.post('/api/folders/transfer', {
          mode, src_root_idx: srcRoot, src_path: srcPath, dest_root_idx: destRoot, dest_path: destPath,
        });
        toast(res.message, { kind: 'success' });
        if (mode === 'move') library.refresh();
        return true;
      } catch (err) {
        error.textContent = err.message;
        syncRun();
        return false;
      }
    },
  });
  syncRun();
  go(destPath);
}
