// The viewer's markup: the title row with its buttons, the stage with the picture and the arrows,
// the card's buttons (a sheet on a phone), the bar at the foot and the information panel. What
// each button does is the viewer's to say.
import { h } from './dom.js';

export function buildViewerLayout(infoPanel, {
  onPrev, onNext, onClose, onEdit, onActualSize, onToggleInfo, onToggleSheet,
}) {
  const img = h('img', { class: 'viewer-img', alt: '', draggable: 'false', decoding: 'async' });
  const preview = h('img', { class: 'viewer-preview', alt: '', draggable: 'false', 'aria-hidden': 'true' });
  const frame = h('div', { class: 'viewer-frame' }, preview, img);
  const zoomLabel = h('span', { class: 'viewer-zoom-level', 'aria-live': 'polite' });
  const counter = h('span', { class: 'viewer-counter' });
  const name = h('span', { class: 'viewer-name' });
  const meta = h('span', { class: 'viewer-meta' });
  const toolbar = h('div', {
    class: 'viewer-toolbar', id: 'viewer-toolbar', role: 'toolbar', 'aria-label': '画像の操作',
  });
  // On a phone the actions wait in a sheet, each with its name; this bar opens it.
  const sheetBtn = h('button', {
    type: 'button', class: 'viewer-bar-btn viewer-sheet-btn', 'aria-expanded': 'false',
    'aria-controls': 'viewer-toolbar', onclick: () => onToggleSheet(),
  }, h('span', { 'aria-hidden': 'true' }, '⋯'), ' 操作');
  const infoBtn = h('button', {
    type: 'button', class: 'viewer-bar-btn viewer-info-btn', 'aria-expanded': 'false',
    'aria-controls': 'viewer-info', onclick: () => onToggleInfo(),
  }, h('span', { 'aria-hidden': 'true' }, 'ℹ️'), ' 情報');
  const bar = h('div', { class: 'viewer-bar' }, infoBtn, sheetBtn);
  const actualBtn = h('button', {
    type: 'button', class: 'icon-btn viewer-actual', title: '等倍 (1:1) で表示', 'aria-label': '等倍で表示',
    onclick: () => onActualSize(),
  }, '1:1');
  // The arrows sit on the stage, whose own click closes: theirs must not reach it.
  const prevBtn = h('button', {
    type: 'button', class: 'viewer-nav viewer-prev', 'aria-label': '前の画像 (←)', title: '前の画像 (←)',
    onclick: (e) => { e.stopPropagation(); onPrev(); },
  }, h('span', { 'aria-hidden': 'true' }, '‹'));
  const nextBtn = h('button', {
    type: 'button', class: 'viewer-nav viewer-next', 'aria-label': '次の画像 (→)', title: '次の画像 (→)',
    onclick: (e) => { e.stopPropagation(); onNext(); },
  }, h('span', { 'aria-hidden': 'true' }, '›'));
  const editBtn = h('button', {
    type: 'button', class: 'btn btn-ghost viewer-edit', title: '画像に書き込む・切り抜く (E)',
    onclick: () => onEdit(),
  }, h('span', { 'aria-hidden': 'true' }, '✎'), ' 編集');
  const closeBtn = h('button', {
    type: 'button', class: 'icon-btn viewer-close', 'aria-label': '閉じる (Esc)', title: '閉じる (Esc)',
    onclick: () => onClose(),
  }, '×');
  const stage = h('div', { class: 'viewer-stage' }, frame, prevBtn, nextBtn);
  const dialog = h('dialog', { class: 'viewer', 'aria-label': '画像ビューアー', tabindex: '-1' },
    h('div', { class: 'viewer-top' },
      h('div', { class: 'viewer-title' }, counter, name, meta),
      zoomLabel,
      actualBtn,
      editBtn,
      closeBtn),
    stage,
    toolbar,
    bar,
    infoPanel);

  return {
    dialog, stage, frame, img, preview, toolbar, bar, sheetBtn, infoBtn, prevBtn, nextBtn,
    zoomLabel, counter, name, meta,
  };
}
