// The keyboard help that "?" opens: the keys of the grid and of the viewer, with the card buttons'
// keys read from their badges so that custom actions are listed too.
import { buttonKey, buttonLabel } from './card-buttons.js';
import { h } from './dom.js';
import { openModal } from './ui.js';

const GRID_KEYS = [
  ['← → ↑ ↓', '画像を選ぶ'],
  ['Enter / Space', '選んだ画像をビューアーで開く'],
  ['?', 'このヘルプ'],
];

const VIEWER_KEYS = [
  ['← →', '前 / 次の画像'],
  ['Home / End', '最初 / 最後の画像'],
  ['+ / -', '拡大 / 縮小'],
  ['0', '全体を表示（拡大を戻す）'],
  ['i', '情報パネルを開く / 閉じる'],
  ['Esc', 'ビューアーを閉じる'],
  ['?', 'このヘルプ'],
];

function keyTable(caption, rows) {
  return h('section', { class: 'key-help-section' },
    h('h3', {}, caption),
    h('dl', { class: 'key-help-list' },
      rows.map(([keys, what]) => [
        h('dt', {}, keys.split(' / ').map((k, i) => [i ? ' / ' : '', h('kbd', {}, k)])),
        h('dd', {}, what),
      ])));
}

let open = null;

// `controls`: a card's buttons (the focused or shown one), whose keys apply to the image.
export function openKeyHelp(controls = null, actions = []) {
  if (open) return open;
  const imageKeys = [];
  for (const b of controls ? controls.querySelectorAll('.btn-action') : []) {
    const key = buttonKey(b);
    if (key) imageKeys.push([key === 'Del' ? 'Delete / Backspace' : key, buttonLabel(b, actions)]);
  }
  const body = h('div', { class: 'key-help' },
    keyTable('一覧（グリッド）', GRID_KEYS),
    keyTable('ビューアー', VIEWER_KEYS),
    imageKeys.length
      ? keyTable('画像の操作（選んだ画像・ビューアーの画像）', imageKeys)
      : h('p', { class: 'muted' }, '画像の操作キーは、画像を選ぶかビューアーで開くと表示されます。'));
  open = openModal({
    title: 'キーボード操作',
    body,
    size: 'md',
    actions: [{ label: '閉じる', value: true, kind: 'primary', submit: true }],
  }).result.finally(() => { open = null; });
  return open;
}
