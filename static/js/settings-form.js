// Pieces shared by the settings tabs: cards, labelled fields, and the save bar that reports the
// server's answer under each tab. Their editable lists are settings-list.js.
import { h } from './dom.js';
import { withButtonBusy } from './ui.js';

export function card(title, description, ...content) {
  return h('section', { class: 'card' },
    h('header', { class: 'card-head' },
      h('h2', { class: 'card-title' }, title),
      description && h('p', { class: 'card-desc' }, description)),
    h('div', { class: 'card-body' }, content));
}

export function rows(pairs) {
  return h('dl', { class: 'kv' }, pairs.filter(Boolean).map(([k, v]) => [h('dt', {}, k), h('dd', {}, v)]));
}

export function pill(text, kind = '') {
  return h('span', { class: `pill ${kind ? `pill-${kind}` : ''}` }, text);
}

export const onOff = (on) => (on ? pill('有効', 'on') : pill('無効', 'off'));

export function empty(text) {
  return h('p', { class: 'empty-note' }, text);
}

export function code(text) {
  return h('code', { class: 'code' }, text);
}

export function keycap(text) {
  return h('kbd', { class: 'keycap' }, text);
}

export function note(text, kind = 'info') {
  return h('p', { class: `note note-${kind}` }, text);
}

let uid = 0;
export const nextId = (prefix) => `${prefix}-${++uid}`;

// Programmatic edits (add, remove, reorder) tell the page that the tab has unsaved changes, as
// typing into a field does.
export function changed(el) {
  el.dispatchEvent(new CustomEvent('settings:changed', { bubbles: true }));
}

// A label above an input. attrs go to the input; `multiline` makes it a text area.
export function field(label, { value = '', hint = '', multiline = false, className = '', ...attrs } = {}) {
  const id = nextId('fld');
  const input = multiline
    ? h('textarea', { id, rows: 2, spellcheck: false, ...attrs }, value)
    : h('input', { id, type: 'text', value: String(value ?? ''), autocomplete: 'off', spellcheck: false, ...attrs });
  const hintEl = hint ? h('small', { class: 'field-hint' }, hint) : null;
  if (hintEl) {
    hintEl.id = `${id}-hint`;
    input.setAttribute('aria-describedby', hintEl.id);
  }
  const row = h('div', { class: `field ${className}`.trim() }, h('label', { for: id }, label), input, hintEl);
  return { row, input, hint: hintEl };
}

export function numberField(label, { value, min, max, step = 1, hint = '', className = '' }) {
  return field(label, {
    type: 'number', inputmode: step === 1 ? 'numeric' : 'decimal', value: String(value), min, max, step, hint, className,
  });
}

// The value of a number field, or NaN when it is empty or not a number.
export function numberOf(input) {
  return input.value.trim() === '' ? Number.NaN : Number(input.value);
}

// The bottom of a tab: the save button, what is pending, and the server's refusal in its own
// words. save() returns nothing on success or throws; a thrown ApiError's message is shown.
export function saveBar({ label = '保存', onSave }) {
  const error = h('p', { class: 'form-error save-error', role: 'alert' });
  const status = h('span', { class: 'save-status' }, '');
  const button = h('button', { type: 'submit', class: 'btn btn-primary save-btn' }, label);
  const el = h('div', { class: 'save-bar' }, h('div', { class: 'save-info' }, status, error), button);
  async function run() {
    error.textContent = '';
    try {
      await withButtonBusy(button, onSave);
    } catch (err) {
      if (err && (err.name === 'AbortError' || err.kind === 'auth')) return;
      error.textContent = err?.message || String(err);
    }
  }
  return {
    el,
    run,
    showError(message) { error.textContent = message; },
    clearError() { error.textContent = ''; },
  };
}

// One tab's editable content: the cards inside a form whose submission saves the tab.
export function settingsForm(bar, ...cards) {
  const form = h('form', { class: 'settings-form', novalidate: true }, cards, bar.el);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    bar.run();
  });
  return form;
}
