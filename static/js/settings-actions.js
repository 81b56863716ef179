// The アクション tab: the user's file actions and the built-in image actions with their default
// parameters, saved together.
import { api } from './api.js';
import { h } from './dom.js';
import { toast } from './ui.js';
import { actionListEditor } from './settings-action-editor.js';
import {
  card, field, nextId, numberField, numberOf, saveBar, settingsForm,
} from './settings-form.js';

const RATIOS = ['16:9', '1.91:1', '4:3', '3:2', '1:1', '4:5', '3:4', '2:3', '9:16'];

// The values the server fills in for a preset it does not hold.
const DEFAULTS = {
  download: { enabled: true, confirm: false },
  clipboard: { enabled: true, confirm: false },
  delete: { enabled: true, confirm: true },
  rotate: { enabled: true, confirm: false },
  webp: { enabled: true, confirm: false, quality: 85, lossless: false },
  pad: { enabled: true, confirm: false, aspect_ratio: '16:9', color: '#ffffff' },
  whiten: {
    enabled: true, confirm: false, white_point: 230, black_point: 0, gamma: 1, strength: 100, grayscale: false, auto_white: false,
  },
};

function checkbox(label, checked, onChange, cls = '') {
  const id = nextId('chk');
  return h('span', { class: `check ${cls}`.trim() },
    h('input', { id, type: 'checkbox', checked: !!checked, onchange: (e) => onChange(e.target.checked) }),
    h('label', { for: id }, label));
}

// One row of the built-in list: the switch, the confirmation where it applies, and parameters
// that are shown only while the action is on.
function presetRow(label, p, { confirm = false, params = null, detail = null } = {}) {
  const paramBox = params ? h('div', { class: 'preset-params', hidden: !p.enabled }, params) : null;
  return h('li', { class: 'preset-edit' },
    h('div', { class: 'preset-edit-head' },
      checkbox(label, p.enabled, (v) => { p.enabled = v; if (paramBox) paramBox.hidden = !v; }, 'preset-switch'),
      confirm && checkbox('実行前に確認', p.confirm, (v) => { p.confirm = v; }, 'preset-confirm'),
      detail),
    paramBox);
}

function webpParams(p) {
  const quality = numberField('品質 (1〜100)', { value: p.quality || 85, min: 1, max: 100, className: 'field-num' });
  quality.input.disabled = !!p.lossless;
  quality.input.addEventListener('input', () => { p.quality = numberOf(quality.input); });
  return [quality.row, checkbox('可逆圧縮（画質を落とさない）', p.lossless, (v) => {
    p.lossless = v;
    quality.input.disabled = v;
  })];
}

function padParams(p) {
  const ratio = field('比率', {
    value: p.aspect_ratio || '16:9', list: 'ratio-presets', className: 'field-num', placeholder: '16:9', hint: '幅:高さ',
  });
  ratio.input.addEventListener('input', () => { p.aspect_ratio = ratio.input.value.trim(); });
  const colorId = nextId('clr');
  const color = h('input', { id: colorId, type: 'color', value: /^#[0-9a-f]{6}$/i.test(p.color || '') ? p.color : '#ffffff' });
  color.addEventListener('input', () => { p.color = color.value; });
  return [
    ratio.row,
    h('datalist', { id: 'ratio-presets' }, RATIOS.map((r) => h('option', { value: r }))),
    h('div', { class: 'field' }, h('label', { for: colorId }, '背景色'), h('div', { class: 'color-row' }, color)),
  ];
}

function whitenParams(p) {
  const num = (label, key, opts) => {
    const f = numberField(label, { value: p[key], className: 'field-num', ...opts });
    f.input.addEventListener('input', () => { p[key] = numberOf(f.input); });
    return f.row;
  };
  return [
    num('白点 (1〜255)', 'white_point', { min: 1, max: 255 }),
    num('黒点 (0〜254)', 'black_point', { min: 0, max: 254 }),
    num('ガンマ (0.2〜3.0)', 'gamma', { min: 0.2, max: 3, step: 0.05 }),
    num('強さ (1〜100%)', 'strength', { min: 1, max: 100 }),
    checkbox('グレースケールにする', p.grayscale, (v) => { p.grayscale = v; }),
    checkbox('白点を自動で検出', p.auto_white, (v) => { p.auto_white = v; }),
  ];
}

// The same limits the server applies, checked first so that the field can be named.
function whitenProblem(w) {
  if (!w.enabled) return '';
  const int = (v) => Number.isInteger(v);
  if (!int(w.white_point) || w.white_point < 1 || w.white_point > 255) return '白色化: 白点は 1〜255 の範囲で指定してください';
  if (!int(w.black_point) || w.black_point < 0 || w.black_point > 254) return '白色化: 黒点は 0〜254 の範囲で指定してください';
  if (w.black_point >= w.white_point) return '白色化: 黒点は白点より小さくしてください';
  if (!Number.isFinite(w.gamma) || w.gamma < 0.2 || w.gamma > 3) return '白色化: ガンマは 0.2〜3.0 の範囲で指定してください';
  if (!int(w.strength) || w.strength < 1 || w.strength > 100) return '白色化: 強さは 1〜100 の範囲で指定してください';
  return '';
}

function presetProblem(p) {
  if (p.webp.enabled && !p.webp.lossless && (!Number.isInteger(p.webp.quality) || p.webp.quality < 1 || p.webp.quality > 100)) {
    return 'WebP変換: 品質は 1〜100 の整数で指定してください';
  }
  if (p.pad.enabled && !/^\s*\d+(\.\d+)?\s*:\s*\d+(\.\d+)?\s*$/.test(p.pad.aspect_ratio || '')) {
    return '余白を追加: 比率は 16:9 のように「幅:高さ」で指定してください';
  }
  return whitenProblem(p.whiten);
}

export function actionsPanel(d, ctx) {
  const editor = actionListEditor({
    items: d.actions,
    kind: 'file',
    limitText: 'アクションは最大3つまでです',
    emptyText: 'カスタムアクションはまだありません。「追加」から作れます。',
    placeholders: '{file} ファイルのパス・{dir} フォルダ・{name} ファイル名・{basename} 拡張子なしの名前・{ext} 拡張子。'
      + '{input:幅|1920} と書くと実行時に値を尋ねます。パスは1つの語として安全に埋め込まれるので、引用符はあってもなくても構いません。'
      + 'コマンドを trash とだけ書くと、ファイルをゴミ箱へ移動します。',
  });

  const src = d.presets || {};
  const p = {};
  for (const key of Object.keys(DEFAULTS)) p[key] = { ...DEFAULTS[key], ...(src[key] || {}) };
  // An absent preset is off on the cards; it stays off here until switched on.
  for (const key of ['rotate', 'webp', 'pad', 'whiten']) if (!src[key]) p[key].enabled = key === 'whiten';
  const deleteMode = d.deleteMode === 'permanent' ? '完全に削除' : 'ゴミ箱へ移動';

  const presets = h('ul', { class: 'preset-edit-list' },
    presetRow('📥 ダウンロード', p.download, { confirm: true }),
    presetRow('📋 クリップボードにコピー', p.clipboard, { confirm: true }),
    presetRow('🗑️ 削除', p.delete, {
      confirm: true,
      detail: h('span', { class: 'preset-detail' }, `${deleteMode}（基本設定で変更できます）`),
    }),
    presetRow('🔄 回転', p.rotate),
    presetRow('⚡ WebPに変換', p.webp, { params: webpParams(p.webp) }),
    presetRow('🖼️ 余白を追加', p.pad, { params: padParams(p.pad) }),
    presetRow('🪄 白色化', p.whiten, { params: whitenParams(p.whiten) }));

  const bar = saveBar({
    onSave: async () => {
      const problem = editor.problem() || presetProblem(p);
      if (problem) throw new Error(problem);
      const actions = editor.value();
      const mode = d.deleteMode || 'trash';
      const sent = {
        ...p,
        delete: { ...p.delete, mode },
        webp: { ...p.webp, quality: p.webp.lossless && !Number.isInteger(p.webp.quality) ? 85 : p.webp.quality },
        pad: { ...p.pad, aspect_ratio: p.pad.aspect_ratio.replace(/\s+/g, '') },
      };
      await api.post('/api/settings/actions', { actions, preset_actions: sent, delete_mode: mode });
      d.actions = actions;
      d.presets = sent;
      toast('アクション設定を保存しました', { kind: 'success' });
      ctx.saved();
    },
  });

  return [settingsForm(bar,
    card('カスタムアクション', '画像カードとビューアーに表示される、自分で定義したコマンドです（最大3つ）。', editor.el),
    card('組み込みアクション', '画像カードに表示される標準の操作と、その既定値です。', presets))];
}
