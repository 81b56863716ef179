// The tools of the folder on screen: upload, and a menu with new folder, rename, bulk rename,
// copy or move of its images, delete and ZIP download. The folder presets decide which entries
// the menu offers; the root itself can only receive new folders and files.
import { api } from './api.js';
import { h, $ } from './dom.js';
import { openBulkRename } from './bulk-rename.js';
import { pushKeyLayer } from './keys.js';
import { library, parentOf } from './library.js';
import { openTransfer } from './transfer-dialog.js';
import { chooseFiles } from './upload.js';
import { confirmDialog, formDialog, toast, toastError } from './ui.js';

const BAD_NAME = /[\\/:*?"<>|]/;

const folderPreset = (key) => library.folderPresets?.[key] || {};
// A preset the page knows nothing about (an older configuration) leaves the action offered.
const offered = (key) => folderPreset(key).enabled !== false;

const currentName = () => {
  const { folder } = library.state;
  return folder ? folder.slice(folder.lastIndexOf('/') + 1) : '';
};

// The mode the server will use for folders: the folder preset's, else the general one.
export function folderDeleteMode() {
  return (folderPreset('delete').mode || library.deleteMode || 'trash') === 'permanent'
    ? 'permanent' : 'trash';
}

function nameProblem(name) {
  if (!name) return '名前を入力してください。';
  if (BAD_NAME.test(name) || name.includes('..')) {
    return '名前に使えない文字が含まれています（\\ / : * ? " < > |、連続した ..）。';
  }
  return '';
}

async function newFolder() {
  const values = await formDialog({
    title: '新しいフォルダ',
    intro: `「${currentName() || 'ルート'}」の中に作ります。`,
    fields: [{ name: 'name', label: 'フォルダ名', value: '' }],
    okLabel: '作成',
    validate: (v) => nameProblem(v.name.trim()),
  });
  if (!values) return;
  try {
    const res = await api.post('/api/folders/create', {
      root_idx: library.rootIdx, parent_path: library.state.folder, folder_name: values.name.trim(),
    });
    library.loadFolderInfo();
    toast(`フォルダ「${res.name}」を作成しました`, {
      kind: 'success',
      action: { label: '開く', onClick: () => library.navigate(res.path) },
    });
  } catch (err) {
    toastError(err);
  }
}

async function renameFolder() {
  const old = currentName();
  const values = await formDialog({
    title: 'フォルダ名を変更',
    fields: [{ name: 'name', label: '新しいフォルダ名', value: old }],
    okLabel: '変更',
    validate: (v) => nameProblem(v.name.trim()) || (v.name.trim() === '.' ? '名前を入力してください。' : ''),
  });
  if (!values || values.name.trim() === old) return;
  try {
    const res = await api.post('/api/folders/rename', {
      root_idx: library.rootIdx, path: library.state.folder, new_name: values.name.trim(),
    });
    library.navigate(res.new_path, { push: false });
    toast(`「${old}」を「${res.new_name}」に変更しました`, { kind: 'success' });
  } catch (err) {
    toastError(err);
  }
}

async function deleteFolder() {
  const name = currentName();
  const permanent = folderDeleteMode() === 'permanent';
  const ok = await confirmDialog({
    title: permanent ? 'フォルダを完全に削除' : 'フォルダをゴミ箱へ移動',
    message: permanent
      ? `フォルダ「${name}」を中身ごと完全に削除しますか？`
      : `フォルダ「${name}」を中身ごとゴミ箱へ移動しますか？`,
    detail: permanent ? 'この操作は元に戻せません。' : 'ゴミ箱から元に戻せます。',
    okLabel: permanent ? '完全に削除' : 'ゴミ箱へ移動',
    danger: true,
  });
  if (!ok) return;
  const folder = library.state.folder;
  try {
    await api.text('/api/folders/delete', {
      method: 'DELETE', query: { root_idx: library.rootIdx, path: folder },
    });
    library.navigate(parentOf(folder), { push: false });
    toast(permanent ? `フォルダ「${name}」を削除しました` : `フォルダ「${name}」をゴミ箱へ移動しました`,
      { kind: 'success' });
  } catch (err) {
    toastError(err);
  }
}

// The browser saves the stream as it arrives; the page stays where it is.
function downloadZip() {
  const params = new URLSearchParams({ root_idx: String(library.rootIdx), path: library.state.folder });
  const a = h('a', { href: `/api/folders/download?${params}`, download: `${currentName()}.zip`, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  toast(`「${currentName()}.zip」のダウンロードを始めました`);
}

function entries() {
  const atRoot = !library.state.folder;
  return [
    { icon: '📁', label: '新しいフォルダ', run: newFolder },
    offered('rename') && { icon: '✏️', label: 'フォルダ名を変更', run: renameFolder, disabled: atRoot },
    offered('bulk_rename') && { icon: '🔤', label: 'ファイル名を一括変更', run: openBulkRename },
    offered('transfer') && { icon: '📤', label: '画像をコピー・移動', run: openTransfer },
    offered('download') && { icon: '🗜️', label: 'ZIP でダウンロード', run: downloadZip, disabled: atRoot },
    offered('delete') && {
      icon: '🗑️',
      label: folderDeleteMode() === 'permanent' ? 'フォルダを完全に削除' : 'フォルダをゴミ箱へ',
      run: deleteFolder,
      disabled: atRoot,
      danger: true,
    },
  ].filter(Boolean);
}

let closeOpenMenu = null;

function openMenu(button) {
  const menu = h('div', { class: 'folder-tools-menu', role: 'menu', 'aria-label': 'フォルダの操作' });
  let popKeys = null;
  const close = (refocus = true) => {
    closeOpenMenu = null;
    document.removeEventListener('pointerdown', outside, true);
    popKeys?.();
    menu.remove();
    button.setAttribute('aria-expanded', 'false');
    if (refocus) button.focus();
  };
  const outside = (e) => {
    if (!menu.contains(e.target) && e.target !== button && !button.contains(e.target)) close(false);
  };
  const items = entries().map((entry) => h('button', {
    type: 'button',
    role: 'menuitem',
    class: `folder-tools-item${entry.danger ? ' danger' : ''}`,
    disabled: entry.disabled || null,
    title: entry.disabled ? 'ルートフォルダには使えません' : null,
    onclick: () => {
      close(false);
      entry.run();
    },
  }, h('span', { class: 'folder-tools-icon', 'aria-hidden': 'true' }, entry.icon),
  h('span', { class: 'folder-tools-label' }, entry.label)));
  menu.append(...items);
  button.after(menu);
  button.setAttribute('aria-expanded', 'true');
  closeOpenMenu = close;
  document.addEventListener('pointerdown', outside, true);
  popKeys = pushKeyLayer((e) => {
    const enabled = items.filter((b) => !b.disabled);
    const i = enabled.indexOf(document.activeElement);
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      enabled[(i + step + enabled.length) % enabled.length]?.focus();
    } else if (e.key === 'Tab') {
      close(false);
    }
  });
  items.find((b) => !b.disabled)?.focus();
}

export function initFolderTools() {
  const host = $('#folder-tools');
  if (!host) return;
  const upload = h('button', {
    type: 'button', class: 'btn btn-small', id: 'upload-btn', title: 'このフォルダにファイルをアップロード（ドラッグ＆ドロップでも追加できます）',
    onclick: chooseFiles,
  }, h('span', { 'aria-hidden': 'true' }, '⬆'), ' アップロード');
  const menuBtn = h('button', {
    type: 'button', class: 'btn btn-small btn-ghost', id: 'folder-tools-btn',
    'aria-haspopup': 'menu', 'aria-expanded': 'false', title: 'このフォルダの操作',
    onclick: () => {
      if (closeOpenMenu) closeOpenMenu(); else openMenu(menuBtn);
    },
  }, h('span', { 'aria-hidden': 'true' }, '⋯'), ' フォルダ');
  host.append(upload, menuBtn);
}
