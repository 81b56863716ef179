// The padding dialog: ratio presets or an exact size, a background colour with transparency and
// the image's position, previewed by the same rules the server applies.
import { h } from './dom.js';
import { openModal } from './ui.js';
import { loadImage, roundAway, segmented, rangeField } from './form-controls.js';

// Reads a colour as the server does: #rgb, #rgba, #rrggbb, #rrggbbaa, or transparent/none/empty.
export function parseHexColor(text) {
  const s = String(text ?? '').trim().toLowerCase();
  if (s === '' || s === 'transparent' || s === 'none') return { r: 0, g: 0, b: 0, a: 0 };
  const hex = s.startsWith('#') ? s.slice(1) : s;
  if (!/^[0-9a-f]+$/.test(hex)) return null;
  const pair = (i) => Number.parseInt(hex.slice(i, i + 2), 16);
  const dbl = (i) => Number.parseInt(hex[i] + hex[i], 16);
  switch (hex.length) {
    case 3: return { r: dbl(0), g: dbl(1), b: dbl(2), a: 255 };
    case 4: return { r: dbl(0), g: dbl(1), b: dbl(2), a: dbl(3) };
    case 6: return { r: pair(0), g: pair(2), b: pair(4), a: 255 };
    case 8: return { r: pair(0), g: pair(2), b: pair(4), a: pair(6) };
    default: return null;
  }
}

const hex2 = (n) => n.toString(16).padStart(2, '0');


export function paddedSize(w, h0, { targetW, targetH, ratioW, ratioH, position }) {
  let cw;
  let ch;
  if (targetW > 0 && targetH > 0) {
    cw = targetW;
    ch = targetH;
  } else {
    const rw = ratioW > 0 && ratioH > 0 ? ratioW : 16;
    const rh = ratioW > 0 && ratioH > 0 ? ratioH : 9;
    const r = rw / rh;
    const own = w / h0;
    if (Math.abs(r - own) < 0.001) {
      cw = w; ch = h0;
    } else if (r > own) {
      cw = Math.max(w, roundAway(h0 * r)); ch = h0;
    } else {
      cw = w; ch = Math.max(h0, roundAway(w / r));
    }
  }
  let x = Math.trunc((cw - w) / 2);
  let y = Math.trunc((ch - h0) / 2);
  const pos = String(position || '').toLowerCase();
  if (pos === 'top') y = 0;
  else if (pos === 'bottom') y = ch - h0;
  else if (pos === 'left') x = 0;
  else if (pos === 'right') x = cw - w;
  return { cw, ch, x, y };
}

const RATIOS = [
  ['16:9', '16:9'], ['1.91:1', 'OGP', 'OGP画像 (1.91:1)'], ['4:3', '4:3'], ['3:2', '3:2'],
  ['1:1', '1:1'], ['4:5', '4:5'], ['3:4', '3:4'], ['2:3', '2:3'], ['9:16', '9:16'],
  ['custom', '任意'],
];

const POSITIONS = [['center', '中央'], ['top', '上'], ['bottom', '下'], ['left', '左'], ['right', '右']];

function parseRatio(text) {
  const parts = String(text || '').split(':');
  if (parts.length !== 2) return null;
  const w = Number.parseFloat(parts[0].trim());
  const hh = Number.parseFloat(parts[1].trim());
  return w > 0 && hh > 0 ? { w, h: hh } : null;
}

export async function openPadDialog({ name, url, preset = {} }) {
  let img = null;
  try {
    img = await loadImage(url);
  } catch {
    img = null;
  }
  const natW = img?.naturalWidth || 0;
  const natH = img?.naturalHeight || 0;
  const isJpeg = /\.jpe?g$/i.test(name);

  const presetRatio = parseRatio(preset.aspect_ratio) || { w: 16, h: 9 };
  const presetKey = RATIOS.find(([k]) => {
    const r = parseRatio(k);
    return r && r.w === presetRatio.w && r.h === presetRatio.h;
  })?.[0] || 'custom';
  const presetColor = parseHexColor(preset.color || '#ffffff') || { r: 255, g: 255, b: 255, a: 255 };

  const st = {
    mode: 'ratio',
    ratio: presetKey,
    customW: presetRatio.w,
    customH: presetRatio.h,
    targetW: natW || 1920,
    targetH: natH || 1080,
    color: presetColor,
    position: 'center',
  };

  const canvas = h('canvas', { class: 'pad-canvas', width: 320, height: 180 });
  const info = h('p', { class: 'pad-info', 'aria-live': 'polite' });

  const numberInput = (value, label) => h('input', {
    type: 'number', min: 0.01, step: 'any', value, 'aria-label': label, class: 'num',
  });
  const customW = numberInput(st.customW, '比率の幅');
  const customH = numberInput(st.customH, '比率の高さ');
  const customRow = h('div', { class: 'inline-inputs', hidden: st.ratio !== 'custom' },
    customW, h('span', {}, ':'), customH);

  const ratioSeg = segmented('比率', RATIOS, st.ratio, (v) => {
    st.ratio = v;
    customRow.hidden = v !== 'custom';
    update();
  });

  const pxInput = (value, label) => h('input', {
    type: 'number', min: 1, step: 1, value, 'aria-label': label, class: 'num',
  });
  const targetW = pxInput(st.targetW, '幅 (px)');
  const targetH = pxInput(st.targetH, '高さ (px)');
  const ratioBox = h('div', { class: 'pad-mode-box' }, ratioSeg.el, customRow);
  const sizeBox = h('div', { class: 'pad-mode-box', hidden: true },
    h('div', { class: 'inline-inputs' }, targetW, h('span', {}, '×'), targetH, h('span', { class: 'muted' }, 'px')),
    h('small', { class: 'field-hint' }, '元画像より小さいサイズでは、はみ出した部分が切り取られます。'));

  const modeSeg = segmented('指定方法', [['ratio', '比率で指定'], ['size', 'サイズで指定']], 'ratio', (v) => {
    st.mode = v;
    ratioBox.hidden = v !== 'ratio';
    sizeBox.hidden = v !== 'size';
    update();
  });

  const colorInput = h('input', {
    type: 'color', value: `#${hex2(st.color.r)}${hex2(st.color.g)}${hex2(st.color.b)}`, 'aria-label': '背景色',
  });
  const alpha = rangeField('不透明度', {
    min: 0, max: 100, value: Math.round((st.color.a / 255) * 100), format: (v) => `${v}%`,
  });
  const swatch = (label, c) => h('button', {
    type: 'button',
    class: `swatch swatch-${label === '透明' ? 'clear' : ''}`,
    title: label,
    'aria-label': `背景色: ${label}`,
    style: c.a ? { background: `rgb(${c.r},${c.g},${c.b})` } : {},
    onclick: () => {
      st.color = { ...c };
      colorInput.value = `#${hex2(c.r)}${hex2(c.g)}${hex2(c.b)}`;
      alpha.value = Math.round((c.a / 255) * 100);
      update();
    },
  });
  colorInput.addEventListener('input', () => {
    const v = parseHexColor(colorInput.value);
    st.color = { ...v, a: st.color.a };
    update();
  });
  alpha.input.addEventListener('input', () => {
    st.color = { ...st.color, a: Math.round((alpha.value / 100) * 255) };
    update();
  });

  const posSeg = segmented('配置', POSITIONS, 'center', (v) => { st.position = v; update(); });

  for (const el of [customW, customH, targetW, targetH]) el.addEventListener('input', update);

  function settings() {
    const c = st.color;
    const color = c.a === 0 ? 'transparent'
      : `#${hex2(c.r)}${hex2(c.g)}${hex2(c.b)}${c.a < 255 ? hex2(c.a) : ''}`;
    let ratioW = 0;
    let ratioH = 0;
    if (st.ratio === 'custom') {
      ratioW = Number(customW.value);
      ratioH = Number(customH.value);
    } else {
      const r = parseRatio(st.ratio);
      ratioW = r.w;
      ratioH = r.h;
    }
    const sized = st.mode === 'size';
    return {
      ratio_w: ratioW,
      ratio_h: ratioH,
      target_w: sized ? Math.round(Number(targetW.value)) || 0 : 0,
      target_h: sized ? Math.round(Number(targetH.value)) || 0 : 0,
      color,
      position: st.position === 'center' ? 'center' : st.position,
    };
  }

  function validate() {
    const s = settings();
    if (st.mode === 'size' && !(s.target_w > 0 && s.target_h > 0)) return '幅と高さを 1 以上で入力してください。';
    if (st.mode === 'ratio' && !(s.ratio_w > 0 && s.ratio_h > 0)) return '比率は 0 より大きい数で入力してください。';
    return '';
  }

  function update() {
    const error = validate();
    errorEl.textContent = error;
    if (!natW || !natH) {
      info.textContent = '';
      return;
    }
    if (error) return;
    const s = settings();
    const d = paddedSize(natW, natH, {
      targetW: s.target_w, targetH: s.target_h, ratioW: s.ratio_w, ratioH: s.ratio_h, position: s.position,
    });
    const ext = st.color.a < 255 && isJpeg ? 'PNG' : (name.split('.').pop() || '').toUpperCase();
    info.textContent = `出力: ${d.cw} × ${d.ch} px（${ext}）　元画像: ${natW} × ${natH} px`;
    const box = 320;
    const scale = Math.min(box / d.cw, 200 / d.ch);
    canvas.width = Math.max(1, Math.round(d.cw * scale));
    canvas.height = Math.max(1, Math.round(d.ch * scale));
    const ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const c = st.color;
    if (c.a > 0) {
      ctx.fillStyle = `rgba(${c.r},${c.g},${c.b},${c.a / 255})`;
      ctx.fillRect(0, 0, canvas.width, canvas.height);
    }
    ctx.drawImage(img, d.x * scale, d.y * scale, natW * scale, natH * scale);
  }

  const errorEl = h('p', { class: 'form-error', role: 'alert' });
  const body = h('div', { class: 'edit-layout' },
    h('div', { class: 'edit-preview checker' }, img ? canvas : h('p', { class: 'muted' }, 'プレビューを表示できません')),
    h('div', { class: 'edit-controls' },
      info,
      h('div', { class: 'field' }, h('span', { class: 'field-label' }, '大きさ'), modeSeg.el, ratioBox, sizeBox),
      h('div', { class: 'field' }, h('span', { class: 'field-label' }, '背景色'),
        h('div', { class: 'color-row' }, colorInput,
          swatch('白', { r: 255, g: 255, b: 255, a: 255 }),
          swatch('黒', { r: 0, g: 0, b: 0, a: 255 }),
          swatch('透明', { r: 255, g: 255, b: 255, a: 0 })),
        alpha.row,
        isJpeg ? h('small', { class: 'field-hint' }, 'JPEG画像に透明な余白を付けると PNG で保存されます。') : null),
      h('div', { class: 'field' }, h('span', { class: 'field-label' }, '画像の配置'), posSeg.el),
      h('p', { class: 'field-hint' }, '元の画像はそのまま残り、「_pad」付きの新しいファイルが作られます。'),
      errorEl));

  const modal = openModal({
    title: `余白を追加 — ${name}`,
    body,
    size: 'lg',
    actions: [
      { label: 'キャンセル', value: null, kind: 'ghost' },
      { label: '余白を追加', value: 'ok', kind: 'primary', submit: true },
    ],
    onAction: (v) => v !== 'ok' || !validate(),
  });
  update();
  const v = await modal.result;
  return v === 'ok' ? settings() : null;
}

