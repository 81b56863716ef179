// The image information dialog: generation parameters first (what people browsing AI images
// look for), then the file facts and the camera data.
import { api } from './api.js';
import { h } from './dom.js';
import {
  openModal, toast, toastError, withButtonBusy,
} from './ui.js';

const AI_PARAMS = [
  ['model', 'モデル'],
  ['model_hash', 'モデルハッシュ'],
  ['seed', 'シード'],
  ['steps', 'ステップ数'],
  ['sampler', 'サンプラー'],
  ['cfg_scale', 'CFGスケール'],
  ['size', 'サイズ'],
];

const EXIF_FIELDS = [
  ['date_time_original', '撮影日時'],
  ['make', 'メーカー'],
  ['model', '機種'],
  ['lens_model', 'レンズ'],
  ['focal_length', '焦点距離'],
  ['focal_length_35mm', '35mm換算'],
  ['f_number', '絞り値'],
  ['exposure_time', 'シャッター速度'],
  ['iso', 'ISO感度'],
  ['exposure_bias', '露出補正'],
  ['flash', 'フラッシュ'],
  ['orientation_desc', '向き'],
  ['software', 'ソフトウェア'],
];

async function copyText(text, what) {
  try {
    await navigator.clipboard.writeText(text);
    toast(`${what}をコピーしました`, { kind: 'success' });
  } catch {
    toast('この接続ではクリップボードを使えません（HTTPS か localhost での接続が必要です）。', { kind: 'error' });
  }
}

function copyButton(text, what) {
  return h('button', {
    type: 'button', class: 'btn btn-small btn-ghost', onclick: () => copyText(text, what),
  }, 'コピー');
}

function textBlock(label, text, { what = label, mono = false, collapsed = false } = {}) {
  const body = h('pre', { class: `meta-text${mono ? ' mono' : ''}` }, text);
  if (collapsed) {
    return h('details', { class: 'meta-block' },
      h('summary', {}, h('span', {}, label), copyButton(text, what)),
      body);
  }
  return h('div', { class: 'meta-block' },
    h('div', { class: 'meta-block-head' }, h('h3', {}, label), copyButton(text, what)),
    body);
}

function table(rows) {
  const present = rows.filter(([, v]) => v !== undefined && v !== null && v !== '' && v !== 0);
  if (!present.length) return null;
  return h('dl', { class: 'meta-table' },
    present.map(([k, v]) => [h('dt', {}, k), h('dd', {}, v)]));
}

function prettyJson(text) {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

export function renderMetadata(data) {
  const basic = data?.basic || {};
  const exif = data?.exif || {};
  const ai = data?.ai || {};
  const sections = [];

  if (ai.has_ai_metadata) {
    const parts = [];
    if (ai.prompt) parts.push(textBlock('プロンプト', ai.prompt));
    if (ai.negative_prompt) parts.push(textBlock('ネガティブプロンプト', ai.negative_prompt));
    const params = table(AI_PARAMS.map(([k, label]) => [label, ai[k]]));
    if (params) parts.push(params);
    if (ai.parameters) {
      parts.push(textBlock('生成パラメータ（全文）', ai.parameters, { collapsed: true }));
    }
    if (ai.workflow) {
      parts.push(textBlock('ワークフロー (ComfyUI)', prettyJson(ai.workflow), {
        mono: true, collapsed: true, what: 'ワークフロー',
      }));
    }
    sections.push(h('section', { class: 'meta-section' }, h('h2', {}, 'AI生成情報'), parts));
  }

  const dims = basic.width && basic.height ? `${basic.width} × ${basic.height} px` : '';
  sections.push(h('section', { class: 'meta-section' }, h('h2', {}, 'ファイル情報'),
    table([
      ['ファイル名', basic.file_name],
      ['場所', basic.rel_path],
      ['サイズ', basic.file_size_str],
      ['形式', basic.format ? basic.format.toUpperCase() : ''],
      ['解像度', dims],
      ['更新日時', basic.mod_time],
    ])));

  if (exif.has_exif) {
    const rows = EXIF_FIELDS.map(([k, label]) => [label, exif[k]]);
    const gps = exif.gps;
    const exifTable = table(rows);
    sections.push(h('section', { class: 'meta-section' }, h('h2', {}, 'Exif（撮影情報）'),
      exifTable || h('p', { class: 'muted' }, '表示できる撮影情報はありません。'),
      gps && h('p', { class: 'meta-gps' },
        `位置: ${Number(gps.latitude).toFixed(6)}, ${Number(gps.longitude).toFixed(6)}`,
        gps.altitude ? `（高度 ${gps.altitude}）` : '',
        ' ',
        gps.map_url && h('a', { href: gps.map_url, target: '_blank', rel: 'noopener noreferrer' }, '地図で見る ↗'))));
  }

  const raw = ai.raw_text && Object.keys(ai.raw_text).length ? ai.raw_text : null;
  if (raw) {
    sections.push(h('section', { class: 'meta-section' }, h('h2', {}, '埋め込みテキスト'),
      Object.entries(raw).map(([k, v]) => textBlock(k, prettyJson(v), { collapsed: true, mono: true }))));
  }

  if (!ai.has_ai_metadata && !exif.has_exif) {
    sections.unshift(h('p', { class: 'meta-empty' }, 'この画像には生成情報や撮影情報が含まれていません。'));
  }
  return sections;
}

export async function openMetadata({
  rel, idx, name, url, button = null,
}) {
  let data;
  try {
    data = await withButtonBusy(button,
      () => api.json('/api/images/metadata', { query: { root_idx: idx, path: rel } }));
  } catch (err) {
    toastError(err);
    return;
  }
  const body = h('div', { class: 'meta-layout' },
    h('div', { class: 'meta-thumb' }, h('img', { src: url, alt: name, decoding: 'async' })),
    h('div', { class: 'meta-content' }, renderMetadata(data)));
  await openModal({
    title: name,
    body,
    size: 'lg',
    className: 'modal-metadata',
    actions: [{ label: '閉じる', value: true, kind: 'primary', submit: true }],
  }).result;
}
