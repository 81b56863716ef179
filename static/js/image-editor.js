// The annotation editor, opened from the viewer: pen, straight line, arrow, rectangle and text
// over a copy of the image, cropping, undo and redo, a copy to the clipboard, and saving through
// /api/image/save as a new file or over the image. Works with a mouse, a pen and touch.
import { api } from './api.js';
import { h } from './dom.js';
import { pushKeyLayer } from './keys.js';
import { library } from './library.js';
import {
  confirmDialog, formDialog, toast, toastError,
} from './ui.js';

const TOOLS = [
  { id: 'pen', label: 'ペン', icon: '✎', key: 'p' },
  { id: 'line', label: '直線', icon: '╱', key: 'l' },
  { id: 'arrow', label: '矢印', icon: '➚', key: 'a' },
  { id: 'rect', label: '四角形', icon: '▭', key: 'r' },
  { id: 'text', label: 'テキスト', icon: 'T', key: 't' },
  { id: 'crop', label: '切り抜き', icon: '✂', key: 'c' },
];
const COLORS = ['#ff3b30', '#ffcc00', '#34c759', '#0a84ff', '#ffffff', '#000000'];
const WIDTHS = [{ value: 2, label: '細' }, { value: 5, label: '中' }, { value: 10, label: '太' }];
// Text is drawn this many times the line width tall (on screen).
const TEXT_SCALE = 6;
// A drag shorter than this (screen pixels) is a tap, not a shape.
const MIN_DRAG = 3;

const BAD_NAME = /[\\/:*?"<>|]/;

// "photo.jpg" -> "photo_edited.jpg": the name proposed for a new file.
export function editedName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)}_edited${name.slice(dot)}` : `${name}_edited`;
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = 'async';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('画像を読み込めませんでした'));
    // A fresh copy: the cached one may predate an edit of the file.
    img.src = `${url.split('?')[0]}?edit=${Date.now()}`;
  });
}

function canvasBlob(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('画像の書き出しに失敗しました'))), 'image/png');
  });
}

function blobDataURL(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error || new Error('画像の書き出しに失敗しました'));
    reader.readAsDataURL(blob);
  });
}

// Draws one committed operation (everything but a crop) in image coordinates.
function drawOp(ctx, op) {
  ctx.save();
  ctx.strokeStyle = op.color;
  ctx.fillStyle = op.color;
  ctx.lineWidth = op.width;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  switch (op.type) {
    case 'pen': {
      ctx.beginPath();
      const [first, ...rest] = op.points;
      ctx.moveTo(first[0], first[1]);
      if (!rest.length) ctx.lineTo(first[0] + 0.01, first[1]);
      for (const p of rest) ctx.lineTo(p[0], p[1]);
      ctx.stroke();
      break;
    }
    case 'line':
    case 'arrow': {
      ctx.beginPath();
      ctx.moveTo(op.from[0], op.from[1]);
      ctx.lineTo(op.to[0], op.to[1]);
      ctx.stroke();
      if (op.type === 'arrow') {
        const angle = Math.atan2(op.to[1] - op.from[1], op.to[0] - op.from[0]);
        const len = Math.max(op.width * 4, 12 * op.unit);
        ctx.beginPath();
        ctx.moveTo(op.to[0], op.to[1]);
        ctx.lineTo(op.to[0] - len * Math.cos(angle - 0.45), op.to[1] - len * Math.sin(angle - 0.45));
        ctx.lineTo(op.to[0] - len * Math.cos(angle + 0.45), op.to[1] - len * Math.sin(angle + 0.45));
        ctx.closePath();
        ctx.fill();
      }
      break;
    }
    case 'rect':
      ctx.strokeRect(
        Math.min(op.from[0], op.to[0]), Math.min(op.from[1], op.to[1]),
        Math.abs(op.to[0] - op.from[0]), Math.abs(op.to[1] - op.from[1]),
      );
      break;
    case 'text':
      ctx.font = `bold ${op.size}px system-ui, sans-serif`;
      ctx.textBaseline = 'top';
      // A thin outline of the opposite lightness keeps the text readable on any background.
      ctx.lineWidth = Math.max(1, op.size / 12);
      ctx.strokeStyle = isLight(op.color) ? 'rgba(0,0,0,0.6)' : 'rgba(255,255,255,0.7)';
      op.text.split('\n').forEach((line, i) => {
        ctx.strokeText(line, op.at[0], op.at[1] + i * op.size * 1.2);
        ctx.fillText(line, op.at[0], op.at[1] + i * op.size * 1.2);
      });
      break;
    default:
      break;
  }
  ctx.restore();
}

function isLight(hex) {
  const v = parseInt(hex.slice(1), 16);
  const r = (v >> 16) & 255;
  const g = (v >> 8) & 255;
  const b = v & 255;
  return r * 0.299 + g * 0.587 + b * 0.114 > 150;
}

// Cuts the canvas down to a rectangle, in place.
function applyCrop(canvas, op) {
  const copy = document.createElement('canvas');
  copy.width = op.w;
  copy.height = op.h;
  copy.getContext('2d').drawImage(canvas, -op.x, -op.y);
  canvas.width = op.w;
  canvas.height = op.h;
  canvas.getContext('2d').drawImage(copy, 0, 0);
}

// Opens the editor for one image of the grid. Resolves when it is closed.
export async function openImageEditor({ rel, idx, name, url }) {
  let source;
  try {
    source = await loadImage(url);
  } catch (err) {
    toastError(err);
    return;
  }

  const state = {
    tool: 'pen',
    color: COLORS[0],
    width: WIDTHS[1].value,
    ops: [],
    redo: [],
    savedOps: [],
    drag: null,
    crop: null,
    busy: false,
  };

  const doc = h('canvas', { class: 'editor-canvas', 'aria-label': `${name} の編集中の画像` });
  const overlay = h('canvas', { class: 'editor-overlay', 'aria-hidden': 'true' });
  const stage = h('div', { class: 'editor-stage' }, h('div', { class: 'editor-frame' }, doc, overlay));

  const toolButtons = TOOLS.map((t) => h('button', {
    type: 'button',
    class: 'editor-tool',
    dataset: { tool: t.id },
    title: `${t.label} (${t.key.toUpperCase()})`,
    'aria-label': t.label,
    'aria-pressed': 'false',
    onclick: () => setTool(t.id),
  }, h('span', { class: 'editor-tool-icon', 'aria-hidden': 'true' }, t.icon), h('span', { class: 'editor-tool-label' }, t.label)));

  const swatches = COLORS.map((c) => h('button', {
    type: 'button',
    class: 'editor-swatch',
    style: `--swatch: ${c}`,
    dataset: { color: c },
    title: c,
    'aria-label': `色 ${c}`,
    onclick: () => setColor(c),
  }));
  const colorInput = h('input', {
    type: 'color', class: 'editor-color', value: state.color, title: 'ほかの色', 'aria-label': 'ほかの色',
    oninput: (e) => setColor(e.target.value),
  });
  const widthButtons = WIDTHS.map((w) => h('button', {
    type: 'button',
    class: 'editor-width',
    dataset: { width: String(w.value) },
    title: `線の太さ: ${w.label}`,
    'aria-label': `線の太さ: ${w.label}`,
    onclick: () => setWidth(w.value),
  }, h('span', { class: 'editor-width-dot', style: `--dot: ${w.value + 2}px` })));

  const cropApply = h('button', { type: 'button', class: 'btn btn-primary editor-crop-apply', onclick: () => commitCrop() }, '切り抜く');
  const cropCancel = h('button', { type: 'button', class: 'btn btn-ghost editor-crop-cancel', onclick: () => clearCrop() }, 'やめる');
  const cropBar = h('div', { class: 'editor-cropbar', hidden: true }, cropApply, cropCancel);

  const undoBtn = h('button', {
    type: 'button', class: 'icon-btn editor-undo', title: '元に戻す (Ctrl+Z)', 'aria-label': '元に戻す', onclick: () => undo(),
  }, '↶');
  const redoBtn = h('button', {
    type: 'button', class: 'icon-btn editor-redo', title: 'やり直す (Ctrl+Shift+Z)', 'aria-label': 'やり直す', onclick: () => redo(),
  }, '↷');
  const copyBtn = h('button', {
    type: 'button', class: 'btn btn-ghost editor-copy', title: 'クリップボードにコピー', onclick: () => copyToClipboard(),
  }, 'コピー');
  const saveNewBtn = h('button', {
    type: 'button', class: 'btn btn-primary editor-save-new', onclick: () => save(false),
  }, '新規保存');
  const saveOverBtn = h('button', {
    type: 'button', class: 'btn btn-ghost editor-save-over', onclick: () => save(true),
  }, '上書き保存');
  const closeBtn = h('button', {
    type: 'button', class: 'icon-btn editor-close', title: '閉じる (Esc)', 'aria-label': '閉じる', onclick: () => requestClose(),
  }, '×');
  const sizeText = h('span', { class: 'editor-size' });

  const dialog = h('dialog', { class: 'editor', 'aria-label': `画像の編集: ${name}` },
    h('div', { class: 'editor-top' },
      h('div', { class: 'editor-title' }, h('span', { class: 'editor-name' }, name), sizeText),
      h('div', { class: 'editor-history' }, undoBtn, redoBtn),
      h('div', { class: 'editor-actions' }, copyBtn, saveOverBtn, saveNewBtn),
      closeBtn),
    stage,
    h('div', { class: 'editor-bottom' },
      h('div', { class: 'editor-tools', role: 'toolbar', 'aria-label': '道具' }, toolButtons),
      h('div', { class: 'editor-style' },
        h('div', { class: 'editor-swatches', role: 'group', 'aria-label': '色' }, swatches, colorInput),
        h('div', { class: 'editor-widths', role: 'group', 'aria-label': '線の太さ' }, widthButtons)),
      cropBar));
  document.body.append(dialog);

  let resolveClosed;
  const closed = new Promise((r) => { resolveClosed = r; });

  // ---- document ----

  function replay() {
    doc.width = source.naturalWidth;
    doc.height = source.naturalHeight;
    const ctx = doc.getContext('2d');
    ctx.drawImage(source, 0, 0);
    for (const op of state.ops) apply(op);
    afterChange();
  }

  function apply(op) {
    if (op.type === 'crop') applyCrop(doc, op);
    else drawOp(doc.getContext('2d'), op);
  }

  function commit(op) {
    state.ops.push(op);
    state.redo = [];
    apply(op);
    afterChange();
  }

  const dirty = () => state.ops.length !== state.savedOps.length
    || state.ops.some((op, i) => op !== state.savedOps[i]);

  function afterChange() {
    undoBtn.disabled = !state.ops.length;
    redoBtn.disabled = !state.redo.length;
    sizeText.textContent = `${doc.width} × ${doc.height}`;
    dialog.classList.toggle('is-dirty', dirty());
    layout();
  }

  function undo() {
    if (!state.ops.length || state.busy) return;
    state.redo.push(state.ops.pop());
    clearCrop();
    replay();
  }

  function redo() {
    if (!state.redo.length || state.busy) return;
    const op = state.redo.pop();
    state.ops.push(op);
    apply(op);
    afterChange();
  }

  // ---- view ----

  // The canvas is shown fitted into the stage; the overlay matches it at the screen's resolution.
  function layout() {
    const box = stage.getBoundingClientRect();
    if (!box.width || !box.height) return;
    const pad = 16;
    // Small images are enlarged (up to 4x) so that there is room to draw on them.
    const scale = Math.min((box.width - pad) / doc.width, (box.height - pad) / doc.height, 4);
    const w = Math.max(1, Math.round(doc.width * scale));
    const hgt = Math.max(1, Math.round(doc.height * scale));
    for (const el of [doc, overlay]) {
      el.style.width = `${w}px`;
      el.style.height = `${hgt}px`;
    }
    const dpr = window.devicePixelRatio || 1;
    overlay.width = Math.round(w * dpr);
    overlay.height = Math.round(hgt * dpr);
    drawOverlay();
  }

  // Image pixels per screen pixel.
  function unit() {
    const w = doc.getBoundingClientRect().width;
    return w ? doc.width / w : 1;
  }

  function toImage(e) {
    const r = doc.getBoundingClientRect();
    const x = ((e.clientX - r.left) / r.width) * doc.width;
    const y = ((e.clientY - r.top) / r.height) * doc.height;
    return [Math.min(doc.width, Math.max(0, x)), Math.min(doc.height, Math.max(0, y))];
  }

  function drawOverlay() {
    const ctx = overlay.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, overlay.width, overlay.height);
    const k = overlay.width / doc.width;
    ctx.setTransform(k, 0, 0, k, 0, 0);
    if (state.drag?.op) drawOp(ctx, state.drag.op);
    const c = state.crop;
    if (c) {
      ctx.fillStyle = 'rgba(0,0,0,0.5)';
      ctx.beginPath();
      ctx.rect(0, 0, doc.width, doc.height);
      ctx.rect(c.x, c.y, c.w, c.h);
      ctx.fill('evenodd');
      ctx.setLineDash([6 / k, 4 / k]);
      ctx.lineWidth = 1.5 / k;
      ctx.strokeStyle = '#fff';
      ctx.strokeRect(c.x, c.y, c.w, c.h);
    }
  }

  // ---- tools ----

  function setTool(id) {
    state.tool = id;
    for (const b of toolButtons) {
      const on = b.dataset.tool === id;
      b.classList.toggle('is-active', on);
      b.setAttribute('aria-pressed', String(on));
    }
    dialog.dataset.tool = id;
    if (id !== 'crop') clearCrop();
  }

  function setColor(c) {
    state.color = c;
    colorInput.value = c;
    for (const s of swatches) s.classList.toggle('is-active', s.dataset.color === c);
  }

  function setWidth(v) {
    state.width = v;
    for (const b of widthButtons) b.classList.toggle('is-active', Number(b.dataset.width) === v);
  }

  function rectFrom(a, b) {
    const x = Math.round(Math.min(a[0], b[0]));
    const y = Math.round(Math.min(a[1], b[1]));
    return {
      x, y, w: Math.round(Math.max(a[0], b[0])) - x, h: Math.round(Math.max(a[1], b[1])) - y,
    };
  }

  function clearCrop() {
    state.crop = null;
    cropBar.hidden = true;
    drawOverlay();
  }

  function commitCrop() {
    const c = state.crop;
    if (!c || c.w < 1 || c.h < 1) return;
    clearCrop();
    commit({ type: 'crop', ...c });
  }

  async function addText(at) {
    const values = await formDialog({
      title: 'テキストを追加',
      fields: [{ name: 'text', label: 'テキスト', value: '' }],
      okLabel: '追加',
    });
    const text = values?.text?.trim();
    if (!text) return;
    const u = unit();
    commit({
      type: 'text', color: state.color, width: state.width * u, size: state.width * TEXT_SCALE * u, at, text,
    });
  }

  overlay.addEventListener('pointerdown', (e) => {
    if (!e.isPrimary || e.button > 0 || state.busy) return;
    e.preventDefault();
    overlay.setPointerCapture(e.pointerId);
    const p = toImage(e);
    const u = unit();
    const base = { color: state.color, width: state.width * u, unit: u };
    let op = null;
    if (state.tool === 'pen') op = { type: 'pen', ...base, points: [p] };
    else if (['line', 'arrow', 'rect'].includes(state.tool)) op = { type: state.tool, ...base, from: p, to: p };
    state.drag = {
      id: e.pointerId, start: p, startX: e.clientX, startY: e.clientY, moved: false, op,
    };
    if (state.tool === 'crop') {
      state.crop = null;
      cropBar.hidden = true;
    }
    drawOverlay();
  });

  overlay.addEventListener('pointermove', (e) => {
    const d = state.drag;
    if (!d || e.pointerId !== d.id) return;
    e.preventDefault();
    const p = toImage(e);
    if (Math.hypot(e.clientX - d.startX, e.clientY - d.startY) >= MIN_DRAG) d.moved = true;
    if (d.op?.type === 'pen') d.op.points.push(p);
    else if (d.op) d.op.to = p;
    else if (state.tool === 'crop' && d.moved) state.crop = rectFrom(d.start, p);
    drawOverlay();
  });

  function endDrag(e, cancelled) {
    const d = state.drag;
    if (!d || e.pointerId !== d.id) return;
    state.drag = null;
    if (cancelled) {
      drawOverlay();
      return;
    }
    if (state.tool === 'text') {
      drawOverlay();
      addText(d.start);
      return;
    }
    if (state.tool === 'crop') {
      cropBar.hidden = !(state.crop && state.crop.w >= 1 && state.crop.h >= 1);
      drawOverlay();
      return;
    }
    // A tap with the pen leaves a dot; the other shapes need a drag.
    if (d.op && (d.moved || d.op.type === 'pen')) commit(d.op);
    drawOverlay();
  }
  overlay.addEventListener('pointerup', (e) => endDrag(e, false));
  overlay.addEventListener('pointercancel', (e) => endDrag(e, true));

  // ---- clipboard and saving ----

  async function copyToClipboard() {
    if (!navigator.clipboard?.write || typeof ClipboardItem === 'undefined') {
      toast('この接続ではクリップボードに画像をコピーできません（HTTPS か localhost での接続が必要です）。', { kind: 'error' });
      return;
    }
    try {
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': canvasBlob(doc) })]);
      toast('編集中の画像をクリップボードにコピーしました', { kind: 'success' });
    } catch (err) {
      const msg = err?.name === 'NotAllowedError'
        ? 'クリップボードへのアクセスが許可されませんでした。'
        : (err?.message || String(err));
      toast(`コピーできませんでした: ${msg}`, { kind: 'error' });
    }
  }

  async function save(overwrite) {
    if (state.busy) return;
    let newName = '';
    if (overwrite) {
      const ok = await confirmDialog({
        title: '上書き保存',
        message: `「${name}」を編集後の画像で上書きしますか？`,
        detail: '元の画像は置き換えられ、元に戻せません。',
        okLabel: '上書き保存',
        danger: true,
      });
      if (!ok) return;
    } else {
      const values = await formDialog({
        title: '新しいファイルとして保存',
        intro: '同じフォルダに保存します。同名のファイルがあるときは番号を付けます。',
        fields: [{ name: 'new_name', label: 'ファイル名', value: editedName(name), selectStem: true }],
        okLabel: '保存',
        validate: (v) => {
          const n = v.new_name.trim();
          if (!n) return 'ファイル名を入力してください。';
          if (BAD_NAME.test(n) || n === '.' || n === '..') return 'ファイル名に使えない文字が含まれています（\\ / : * ? " < > |）。';
          if (!/\.(png|jpe?g|gif|webp)$/i.test(n)) return '拡張子は .png .jpg .jpeg .gif .webp のいずれかにしてください。';
          return '';
        },
      });
      if (!values) return;
      newName = values.new_name.trim();
    }
    state.busy = true;
    dialog.classList.add('is-busy');
    try {
      const data = await blobDataURL(await canvasBlob(doc));
      const res = await api.post('/api/image/save', {
        root_idx: idx, path: rel, data, overwrite, new_name: newName,
      });
      state.savedOps = state.ops.slice();
      afterChange();
      if (overwrite) {
        library.imageChanged(rel, res?.timestamp);
        toast(`「${name}」を上書き保存しました`, { kind: 'success' });
      } else {
        await library.refresh({ focusRel: res.path });
        library.highlight(res.path);
        toast(`保存しました: ${res.name}`, { kind: 'success' });
      }
    } catch (err) {
      toastError(err);
    } finally {
      state.busy = false;
      dialog.classList.remove('is-busy');
    }
  }

  // ---- opening and closing ----

  function beforeUnload(e) {
    if (!dirty()) return;
    e.preventDefault();
    e.returnValue = '';
  }

  async function requestClose() {
    if (state.busy) return;
    if (dirty()) {
      const ok = await confirmDialog({
        title: '編集を破棄',
        message: '保存していない変更があります。破棄して閉じますか？',
        okLabel: '破棄して閉じる',
        danger: true,
      });
      if (!ok) return;
    }
    finish();
  }

  function finish() {
    popKeys();
    window.removeEventListener('beforeunload', beforeUnload);
    window.removeEventListener('resize', layout);
    if (dialog.open) dialog.close();
    dialog.remove();
    resolveClosed();
  }

  function onKey(e) {
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key.toLowerCase();
    if (mod && key === 'z') {
      e.preventDefault();
      if (e.shiftKey) redo();
      else undo();
      return;
    }
    if (mod && key === 'y') {
      e.preventDefault();
      redo();
      return;
    }
    if (mod || e.altKey) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      if (state.crop) clearCrop();
      else requestClose();
      return;
    }
    if (e.key === 'Enter' && state.crop) {
      e.preventDefault();
      commitCrop();
      return;
    }
    const tool = TOOLS.find((t) => t.key === key);
    if (tool) {
      e.preventDefault();
      setTool(tool.id);
    }
  }

  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    requestClose();
  });
  const popKeys = pushKeyLayer(onKey);
  window.addEventListener('beforeunload', beforeUnload);
  window.addEventListener('resize', layout);

  dialog.showModal();
  setTool('pen');
  setColor(state.color);
  setWidth(state.width);
  try {
    replay();
  } catch (err) {
    finish();
    toastError(new Error(`この画像は編集できません: ${err?.message || err}`));
    return;
  }
  return closed;
}
