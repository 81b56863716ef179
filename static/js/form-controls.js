// Small form pieces shared by the image editing dialogs.
import { h } from './dom.js';

export function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = 'async';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('画像を読み込めませんでした'));
    img.src = url;
  });
}

let uid = 0;
const nextId = (p) => `${p}-${++uid}`;

export function segmented(name, options, value, onChange) {
  const group = h('div', { class: 'segmented', role: 'radiogroup', 'aria-label': name });
  const buttons = options.map(([v, label, title]) => h('button', {
    type: 'button',
    role: 'radio',
    class: 'seg',
    title: title || null,
    'aria-checked': String(v === value),
    dataset: { value: v },
    onclick: () => set(v, true),
  }, label));
  function set(v, fire) {
    for (const b of buttons) b.setAttribute('aria-checked', String(b.dataset.value === v));
    if (fire) onChange(v);
  }
  group.append(...buttons);
  return { el: group, set };
}

export function rangeField(label, { min, max, step = 1, value, format = (v) => String(v), hint = '' }) {
  const id = nextId('rng');
  const input = h('input', { id, type: 'range', min, max, step, value });
  const out = h('output', { for: id, class: 'range-value' }, format(Number(value)));
  input.addEventListener('input', () => { out.textContent = format(Number(input.value)); });
  const row = h('div', { class: 'field field-range' },
    h('div', { class: 'field-range-head' }, h('label', { for: id }, label), out),
    input,
    hint && h('small', { class: 'field-hint' }, hint));
  return {
    row,
    input,
    get value() { return Number(input.value); },
    set value(v) { input.value = String(v); out.textContent = format(Number(input.value)); },
  };
}

export function checkField(label, checked, hint = '') {
  const id = nextId('chk');
  const input = h('input', { id, type: 'checkbox', checked: !!checked });
  return {
    row: h('div', { class: 'field field-check' }, input, h('label', { for: id }, label),
      hint && h('small', { class: 'field-hint' }, hint)),
    input,
  };
}


// Rounds halves away from zero, as the server does.
export const roundAway = (x) => Math.sign(x) * Math.round(Math.abs(x));
