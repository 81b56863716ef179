// The tools of the folder on screen: upload, and the folder menu's first section with new folder,
// rename, bulk rename, copy or move of its images, delete and ZIP download. The folder presets
// decide which entries the menu offers; the root itself can only receive new folders and files.
import { api } from './api.js';
import { h, $ } from './dom.js';
import { openBulkRename } from './bulk-rename.js';
import { addFolderMenuSection } from './folder-menu.js';
import { parentOf } from './folder-links.js';
import { library } from './library.js';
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
  const root = (entry) => (atRoot ? { ...entry, disabled: true, title: 'ルートフォルダには使えません' } : entry);
  return [
    { icon: '📁', label: '新しいフォルダ', onSelect: newFolder },
    offered('rename') && root({ icon: '✏️', label: 'フォルダ名を変更', onSelect: renameFolder }),
    offered('bulk_rename') && { icon: '🔤', label: 'ファイル名を一括変更', onSelect: openBulkRename },
    offered('transfer') && { icon: '📤', label: '画像をコピー・移動', onSelect: openTransfer },
    offered('download') && root({ icon: '🗜️', label: 'ZIP でダウンロード', onSelect: downloadZip }),
    offered('delete') && root({
      icon: '🗑️',
      label: folderDeleteMode() === 'permanent' ? 'フォルダを完全に削除' : 'フォルダをゴミ箱へ',
      onSelect: deleteFolder,
      danger: true,
    }),
  ].filter(Boolean);
}

// The upload button is the page's own (beside the breadcrumb from the first screen on).
export function initFolderTools() {
  const upload = $('#upload-btn');
  if (!upload) return;
  upload.addEventListener('click', chooseFiles);
  addFolderMenuSection(() => ({ title: 'フォルダ', items: entries() }));
}
