// The whitening dialog: levels with a live preview computed in the browser by the same rules the
// server applies, so what the user sees is what gets written.
import { h } from './dom.js';
import { openModal } from './ui.js';
import { loadImage, roundAway, rangeField, checkField } from './form-controls.js';

export function levelTable(white, black, gamma) {
  const t = new Uint8ClampedArray(256);
  for (let v = 0; v < 256; v++) {
    if (v <= black) t[v] = 0;
    else if (v >= white) t[v] = 255;
    else {
      const x = 255 * ((v - black) / (white - black)) ** (1 / gamma);
      t[v] = Math.min(255, Math.max(0, roundAway(x)));
    }
  }
  return t;
}

const luma = (r, g, b) => Math.trunc((299 * r + 587 * g + 114 * b + 500) / 1000);

export function detectAutoWhitePoint(data) {
  const hist = new Float64Array(256);
  let counted = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] !== 0) {
      hist[luma(data[i], data[i + 1], data[i + 2])] += 1;
      counted += 1;
    }
  }
  if (!counted) return null;
  const smooth = (k) => {
    let s = 0;
    for (let j = k - 2; j <= k + 2; j++) if (j >= 0 && j <= 255) s += hist[j];
    return s;
  };
  let peak = -1;
  let best = 0;
  for (let k = 160; k <= 255; k++) {
    const s = smooth(k);
    if (s > best) { best = s; peak = k; }
  }
  if (peak < 0) return null;
  let pick = -1;
  let most = 0;
  for (let j = peak - 2; j <= peak + 2; j++) {
    if (j < 160 || j > 255) continue;
    if (hist[j] > 0 && hist[j] >= most) { most = hist[j]; pick = j; }
  }
  if (pick < 0) return null;
  return Math.max(1, pick - 2);
}

const blend = (o, l, s) => {
  if (s >= 1) return l;
  if (s <= 0) return o;
  return Math.min(255, Math.max(0, roundAway((1 - s) * o + s * l)));
};

function applyWhiten(src, dst, { white, black, gamma, strength, grayscale }) {
  const t = levelTable(white, black, gamma);
  const s = strength / 100;
  for (let i = 0; i < src.length; i += 4) {
    const r = src[i];
    const g = src[i + 1];
    const b = src[i + 2];
    if (grayscale) {
      const l = t[luma(r, g, b)];
      dst[i] = blend(r, l, s);
      dst[i + 1] = blend(g, l, s);
      dst[i + 2] = blend(b, l, s);
    } else {
      dst[i] = blend(r, t[r], s);
      dst[i + 1] = blend(g, t[g], s);
      dst[i + 2] = blend(b, t[b], s);
    }
    dst[i + 3] = src[i + 3];
  }
}

export async function openWhitenDialog({ name, url, preset = {} }) {
  const defaults = {
    white: preset.white_point || 230,
    black: preset.black_point || 0,
    gamma: preset.gamma || 1,
    strength: preset.strength || 100,
    grayscale: !!preset.grayscale,
    auto: !!preset.auto_white,
  };

  let img = null;
  try {
    img = await loadImage(url);
  } catch {
    img = null;
  }

  const canvas = h('canvas', { class: 'whiten-canvas' });
  let original = null;
  let autoWhite = null;
  if (img) {
    // The preview works on a reduced copy: the result looks the same and stays quick to redraw.
    const max = 560;
    const scale = Math.min(1, max / Math.max(img.naturalWidth, img.naturalHeight));
    canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
    canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    try {
      original = ctx.getImageData(0, 0, canvas.width, canvas.height);
      autoWhite = detectAutoWhitePoint(original.data);
    } catch {
      original = null;
    }
  }

  const white = rangeField('白点', {
    min: 1, max: 255, value: defaults.white, hint: 'この明るさ以上を真っ白にします。',
  });
  const black = rangeField('黒点', {
    min: 0, max: 254, value: defaults.black, hint: 'この明るさ以下を真っ黒にします。',
  });
  const gamma = rangeField('ガンマ', {
    min: 0.2, max: 3, step: 0.05, value: defaults.gamma, format: (v) => v.toFixed(2),
    hint: '1より大きいと中間の明るさが明るくなります。',
  });
  const strength = rangeField('強さ', {
    min: 1, max: 100, value: defaults.strength, format: (v) => `${v}%`,
  });
  const gray = checkField('グレースケールにする', defaults.grayscale);
  const auto = checkField('白点を自動で検出する', defaults.auto,
    autoWhite ? `検出される白点: 約 ${autoWhite}` : '明るい背景が見つからない画像では失敗します。');

  const compare = h('button', {
    type: 'button', class: 'btn btn-small btn-ghost compare-btn', 'aria-pressed': 'false',
    title: '押している間、元の画像を表示します',
  }, '元画像と比較');
  let showOriginal = false;
  const setOriginal = (on) => {
    showOriginal = on;
    compare.setAttribute('aria-pressed', String(on));
    draw();
  };
  compare.addEventListener('pointerdown', () => setOriginal(true));
  for (const ev of ['pointerup', 'pointerleave', 'pointercancel']) {
    compare.addEventListener(ev, () => { if (showOriginal) setOriginal(false); });
  }
  compare.addEventListener('keydown', (e) => { if (e.key === ' ' || e.key === 'Enter') setOriginal(true); });
  compare.addEventListener('keyup', () => setOriginal(false));

  const errorEl = h('p', { class: 'form-error', role: 'alert' });

  function values() {
    return {
      white: auto.input.checked && autoWhite ? autoWhite : white.value,
      black: black.value,
      gamma: gamma.value,
      strength: strength.value,
      grayscale: gray.input.checked,
    };
  }

  function validate() {
    const v = values();
    if (!auto.input.checked && v.black >= v.white) return `黒点 (${v.black}) は白点 (${v.white}) より小さくしてください。`;
    return '';
  }

  let frame = 0;
  function draw() {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      white.input.disabled = auto.input.checked;
      const error = validate();
      errorEl.textContent = error;
      if (!original) return;
      const ctx = canvas.getContext('2d');
      if (showOriginal || error) {
        ctx.putImageData(original, 0, 0);
        return;
      }
      const out = ctx.createImageData(original.width, original.height);
      applyWhiten(original.data, out.data, values());
      ctx.putImageData(out, 0, 0);
    });
  }
  for (const f of [white, black, gamma, strength]) f.input.addEventListener('input', draw);
  gray.input.addEventListener('change', draw);
  auto.input.addEventListener('change', draw);

  const reset = h('button', {
    type: 'button',
    class: 'btn btn-small btn-ghost',
    onclick: () => {
      white.value = defaults.white;
      black.value = defaults.black;
      gamma.value = defaults.gamma;
      strength.value = defaults.strength;
      gray.input.checked = defaults.grayscale;
      auto.input.checked = defaults.auto;
      draw();
    },
  }, '初期値に戻す');

  const body = h('div', { class: 'edit-layout' },
    h('div', { class: 'edit-preview checker' },
      original ? canvas : h('p', { class: 'muted' }, 'プレビューを表示できません'),
      original && h('div', { class: 'preview-tools' }, compare)),
    h('div', { class: 'edit-controls' },
      white.row, black.row, gamma.row, strength.row, gray.row, auto.row,
      h('div', { class: 'row-end' }, reset),
      h('p', { class: 'field-hint' }, '元の画像はそのまま残り、「_white」付きの新しいファイルが作られます。'),
      errorEl));

  const modal = openModal({
    title: `白色化 — ${name}`,
    body,
    size: 'lg',
    actions: [
      { label: 'キャンセル', value: null, kind: 'ghost' },
      { label: '白色化する', value: 'ok', kind: 'primary', submit: true },
    ],
    onAction: (v) => v !== 'ok' || !validate(),
  });
  draw();
  const result = await modal.result;
  cancelAnimationFrame(frame);
  if (result !== 'ok') return null;
  return {
    white_point: white.value,
    black_point: black.value,
    gamma: gamma.value,
    strength: strength.value,
    grayscale: gray.input.checked,
    auto_white: auto.input.checked,
  };
}
