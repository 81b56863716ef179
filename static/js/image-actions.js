// What the buttons of the image grid and the file table do. The server's fragments call these by
// name; the same functions serve the viewer, whose toolbar holds copies of the card's buttons.
import { runAction } from './actions.js';
import { api } from './api.js';
import { h } from './dom.js';
import { library } from './library.js';
import {
  confirmDialog, formDialog, toast, toastError, withButtonBusy,
} from './ui.js';
import { openMetadata } from './metadata.js';
import { openPadDialog } from './pad-dialog.js';
import { openWhitenDialog } from './whiten-dialog.js';

const preset = (key) => library.presets?.[key] || {};

function fileUrl(rel, idx) {
  const src = library.fileUrl(rel);
  if (src) return src;
  const path = rel.split('/').map(encodeURIComponent).join('/');
  return `/images/default/${idx}/${path}`;
}

// After a file was written beside the image: show it in the grid and offer to open it.
async function showNewFile(outputPath, message) {
  await library.refresh({ focusRel: outputPath });
  const open = () => {
    const card = library.findCard(outputPath);
    if (card && library.viewer) library.viewer.open(card);
  };
  toast(message, {
    kind: 'success',
    action: library.findCard(outputPath) ? { label: '表示', onClick: open } : null,
  });
}

// ---- custom actions ----

async function executeActionOnImage(button, index, rel) {
  const action = library.actions?.[index];
  if (!action) {
    toast('このアクションは見つかりません。ページを再読み込みしてください。', { kind: 'error' });
    return;
  }
  const res = await runAction({
    kind: 'file', action, index, rel, rootIdx: library.rootIdx, button, targetLabel: rel.split('/').pop(),
  });
  if (!res) return;
  // The command moved or deleted the file: its card (or row) goes, the viewer moves on.
  if (res.file_exists === false) library.removeEntry(rel);
  else if (action.reload) await library.refresh();
}

// ---- built-in image operations ----

async function confirmAndRotateImage(button, rel, idx, name) {
  if (preset('rotate').confirm) {
    const ok = await confirmDialog({
      title: '画像の回転', message: `「${name}」を時計回りに90°回転しますか？`, okLabel: '回転',
    });
    if (!ok) return;
  }
  await withButtonBusy(button, async () => {
    try {
      const res = await api.post('/api/image/rotate', { root_idx: idx, path: rel, angle: 90 });
      library.imageChanged(rel, res?.timestamp);
      toast(`「${name}」を回転しました`, { kind: 'success' });
    } catch (err) {
      toastError(err);
    }
  });
}

async function confirmAndConvertToWebP(button, rel, idx, name) {
  const p = preset('webp');
  if (p.confirm) {
    const ok = await confirmDialog({
      title: 'WebPに変換',
      message: `「${name}」のWebP版を作成しますか？`,
      detail: p.lossless ? '可逆圧縮で保存します。元の画像はそのまま残ります。'
        : `品質 ${p.quality || 85} で保存します。元の画像はそのまま残ります。`,
      okLabel: '変換',
    });
    if (!ok) return;
  }
  await withButtonBusy(button, async () => {
    try {
      const res = await api.post('/api/image/convert-webp', {
        root_idx: idx, path: rel, quality: p.quality || 0, lossless: !!p.lossless,
      });
      await showNewFile(res.output_path, `WebPに変換しました: ${res.output_name}`);
    } catch (err) {
      toastError(err);
    }
  });
}

async function openPadModalFromCard(button, rel, idx, name) {
  const settings = await openPadDialog({ name, url: fileUrl(rel, idx), preset: preset('pad') });
  if (!settings) return;
  await withButtonBusy(button, async () => {
    try {
      const res = await api.post('/api/image/pad', { root_idx: idx, path: rel, ...settings });
      await showNewFile(res.output_path,
        `余白を追加しました: ${res.output_name}（${res.width} × ${res.height}）`);
    } catch (err) {
      toastError(err);
    }
  });
}

async function openWhitenModalFromCard(button, rel, idx, name) {
  const settings = await openWhitenDialog({ name, url: fileUrl(rel, idx), preset: preset('whiten') });
  if (!settings) return;
  await withButtonBusy(button, async () => {
    try {
      const res = await api.post('/api/image/whiten', { root_idx: idx, path: rel, ...settings });
      await showNewFile(res.output_path,
        `白色化しました: ${res.output_name}（白点 ${res.white_point}）`);
    } catch (err) {
      toastError(err);
    }
  });
}

function openMetadataFromCard(button, rel, idx, name) {
  return openMetadata({
    rel, idx, name, url: fileUrl(rel, idx), button,
  });
}

function startDownload(url, name) {
  const a = h('a', { href: url, download: name, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
}

async function confirmAndDownloadImage(url, name) {
  const ok = await confirmDialog({
    title: 'ダウンロード', message: `「${name}」をダウンロードしますか？`, okLabel: 'ダウンロード',
  });
  if (ok) startDownload(url, name);
}

// Browsers accept images on the clipboard only as PNG: other formats are drawn and re-encoded.
async function pngBlob(url) {
  const res = await fetch(url, { credentials: 'same-origin' });
  if (!res.ok) throw new Error(`画像を読み込めませんでした（${res.status}）`);
  const blob = await res.blob();
  if (blob.type === 'image/png') return blob;
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d').drawImage(bitmap, 0, 0);
  bitmap.close?.();
  return new Promise((resolve, reject) => {
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('PNGへの変換に失敗しました'))), 'image/png');
  });
}

async function copyImageToClipboard(button, url) {
  if (!navigator.clipboard?.write || typeof ClipboardItem === 'undefined') {
    toast('この接続ではクリップボードに画像をコピーできません（HTTPS か localhost での接続が必要です）。', { kind: 'error' });
    return;
  }
  await withButtonBusy(button, async () => {
    try {
      // The item is created at once with a pending blob: Safari requires the write to start
      // inside the click.
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': pngBlob(url) })]);
      toast('画像をクリップボードにコピーしました', { kind: 'success' });
    } catch (err) {
      const msg = err?.name === 'NotAllowedError'
        ? 'クリップボードへのアクセスが許可されませんでした。'
        : (err?.message || String(err));
      toast(`コピーできませんでした: ${msg}`, { kind: 'error' });
    }
  });
}

async function confirmAndCopyImage(button, url, name) {
  const ok = await confirmDialog({
    title: 'クリップボードにコピー', message: `「${name}」をクリップボードにコピーしますか？`, okLabel: 'コピー',
  });
  if (ok) await copyImageToClipboard(button, url);
}

function deleteUrl(rel) {
  return `/api/delete/${rel.split('/').map(encodeURIComponent).join('/')}`;
}

const permanent = () => library.deleteMode === 'permanent';

async function askDelete(name) {
  if (!preset('delete').confirm) return true;
  return confirmDialog({
    title: permanent() ? '完全に削除' : 'ゴミ箱へ移動',
    message: permanent() ? `「${name}」を完全に削除しますか？` : `「${name}」をゴミ箱へ移動しますか？`,
    detail: permanent() ? 'この操作は元に戻せません。' : 'ゴミ箱から元に戻せます。',
    okLabel: permanent() ? '削除' : 'ゴミ箱へ移動',
    danger: true,
  });
}

async function removeFile(button, rel, idx, name) {
  if (!(await askDelete(name))) return;
  await withButtonBusy(button, async () => {
    try {
      await api.text(deleteUrl(rel), { method: 'DELETE', query: { root_idx: idx } });
      library.removeEntry(rel);
      toast(permanent() ? `「${name}」を削除しました` : `「${name}」をゴミ箱へ移動しました`, { kind: 'success' });
    } catch (err) {
      toastError(err);
    }
  });
}

function confirmAndDeleteImage(button, rel, idx, name) {
  return removeFile(button, rel, idx, name);
}

// ---- file table ----

const BAD_NAME = /[\\/:*?"<>|]/;

async function openRenameFileModal(rel, name) {
  const values = await formDialog({
    title: 'ファイル名を変更',
    fields: [{ name: 'new_name', label: '新しいファイル名', value: name, selectStem: true }],
    okLabel: '変更',
    validate: (v) => {
      const n = v.new_name.trim();
      if (!n) return 'ファイル名を入力してください。';
      if (BAD_NAME.test(n) || n === '.' || n === '..') return 'ファイル名に使えない文字が含まれています（\\ / : * ? " < > |）。';
      return '';
    },
  });
  if (!values) return;
  const newName = values.new_name.trim();
  if (newName === name) return;
  try {
    const res = await api.post('/api/files/rename', {
      root_idx: library.rootIdx, path: rel, new_name: newName,
    });
    await library.refresh({ focusRel: res?.new_path });
    toast(`「${name}」を「${res?.new_name || newName}」に変更しました`, { kind: 'success' });
  } catch (err) {
    toastError(err);
  }
}

function deleteFileItem(rel, name) {
  const row = library.findRow(rel);
  return removeFile(row?.querySelector('.btn-file-delete'), rel, library.rootIdx, name);
}

// The names the server's fragments call.
export const fragmentFunctions = {
  executeActionOnImage,
  openMetadataFromCard,
  confirmAndRotateImage,
  openPadModalFromCard,
  confirmAndConvertToWebP,
  openWhitenModalFromCard,
  confirmAndDownloadImage,
  confirmAndCopyImage,
  copyImageToClipboard,
  confirmAndDeleteImage,
  openRenameFileModal,
  deleteFileItem,
};
