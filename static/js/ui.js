// Dialogs, confirmations, toasts and the busy indicator shared by every page.
import { h } from './dom.js';
import { pushKeyLayer } from './keys.js';

// ---- busy indicator: a thin bar at the top while any request runs longer than a blink ----

let busyCount = 0;
let busyTimer = 0;
let busyBar = null;

function bar() {
  if (!busyBar) {
    busyBar = h('div', { class: 'busy-bar', role: 'progressbar', 'aria-label': '処理中' });
    document.body.append(busyBar);
  }
  return busyBar;
}

export const busy = {
  start() {
    busyCount += 1;
    if (busyCount === 1) {
      clearTimeout(busyTimer);
      busyTimer = setTimeout(() => bar().classList.add('on'), 150);
      document.documentElement.setAttribute('aria-busy', 'true');
    }
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      busyCount -= 1;
      if (busyCount === 0) {
        clearTimeout(busyTimer);
        if (busyBar) busyBar.classList.remove('on');
        document.documentElement.removeAttribute('aria-busy');
      }
    };
  },
};

// Marks a button as working while the promise runs, so it cannot be pressed twice.
export async function withButtonBusy(button, work) {
  const el = button instanceof Element ? button : null;
  if (el) {
    el.classList.add('is-busy');
    el.setAttribute('aria-busy', 'true');
    if ('disabled' in el) el.disabled = true;
  }
  try {
    return await work();
  } finally {
    if (el) {
      el.classList.remove('is-busy');
      el.removeAttribute('aria-busy');
      if ('disabled' in el) el.disabled = false;
    }
  }
}

// ---- toasts ----

let toastHost = null;

// An open modal dialog makes the rest of the page inert, toasts included (a tap on one would fall
// through to the button beneath it): while one is open, the toasts live inside it.
function topModal() {
  const open = Array.from(document.querySelectorAll('dialog[open]')).filter((d) => d.matches(':modal'));
  return open[open.length - 1] || null;
}

function host() {
  if (!toastHost) {
    toastHost = h('div', { class: 'toast-host', role: 'status', 'aria-live': 'polite' });
  }
  const parent = topModal() || document.body;
  if (toastHost.parentElement !== parent) {
    parent.append(toastHost);
    if (parent !== document.body) {
      parent.addEventListener('close', () => {
        if (toastHost.parentElement === parent) (topModal() || document.body).append(toastHost);
      }, { once: true });
    }
  }
  return toastHost;
}

// What sits at the foot of the screen and must stay visible (the viewer's bar of buttons, the
// upload and download panels): messages rise above the highest of them. Each source says how far
// up from the bottom edge it reaches, 0 when it is not there; they are measured again whenever one
// of their elements changes size (showing and hiding included).
const footSources = new Map();
let footSizes = null;

// How far up from the bottom edge of the window an element reaches (0 when it does not show).
export function reachFromBottom(el) {
  if (!el?.isConnected || !el.getClientRects().length) return 0;
  return Math.max(0, window.innerHeight - el.getBoundingClientRect().top);
}

function placeToasts() {
  const reach = Math.max(0, ...Array.from(footSources.values(), (measure) => measure()));
  document.documentElement.style.setProperty('--toast-offset', `${Math.round(reach)}px`);
}

// Keeps messages above `elements` while they show; `measure` gives their reach (by default the
// highest of theirs). Returns the function that lets them go.
export function keepToastsAbove(elements, measure = () => Math.max(0, ...elements.map(reachFromBottom))) {
  footSizes ??= new ResizeObserver(placeToasts);
  const key = {};
  footSources.set(key, measure);
  for (const el of elements) footSizes.observe(el);
  placeToasts();
  return () => {
    footSources.delete(key);
    for (const el of elements) footSizes.unobserve(el);
    placeToasts();
  };
}

// At most this many messages show at once; a new one lets the oldest go (a message that stays until
// it is closed is never pushed out).
const MAX_TOASTS = 3;

// kind: "info", "success" or "error"; action: { label, onClick } adds a button; duration 0 keeps
// the toast until it is closed (the returned function closes it).
export function toast(message, { kind = 'info', action = null, duration } = {}) {
  const ms = duration ?? (kind === 'error' ? 7000 : 3500);
  let closing = false;
  const close = () => {
    if (closing) return;
    closing = true;
    el.classList.add('leaving');
    setTimeout(() => el.remove(), 180);
  };
  const icon = { success: '✓', error: '!', info: 'i' }[kind] || 'i';
  const el = h('div', { class: `toast toast-${kind}`, role: kind === 'error' ? 'alert' : null },
    h('span', { class: 'toast-icon', 'aria-hidden': 'true' }, icon),
    h('span', { class: 'toast-text' }, message),
    action && h('button', {
      type: 'button',
      class: 'toast-action',
      onclick: () => { close(); action.onClick(); },
    }, action.label),
    h('button', { type: 'button', class: 'toast-close', 'aria-label': '閉じる', onclick: close }, '×'));
  el.closeToast = close;
  if (ms <= 0) el.dataset.keep = '';
  // A tap on the message itself also lets it go.
  el.addEventListener('click', (e) => {
    if (!e.target.closest('button')) close();
  });
  const h0 = host();
  h0.append(el);
  const live = Array.from(h0.children)
    .filter((t) => !t.classList.contains('leaving') && !('keep' in t.dataset));
  for (const old of live.slice(0, Math.max(0, live.length - MAX_TOASTS))) old.closeToast?.();
  if (ms > 0) setTimeout(close, ms);
  return close;
}

export function toastError(err) {
  if (err && err.name === 'AbortError') return;
  // The page is already leaving for the login page.
  if (err && err.kind === 'auth') return;
  toast(err?.message || String(err), { kind: 'error' });
}

// ---- dialogs ----

// Opens a modal dialog. actions: [{ label, value, kind: 'primary' | 'danger' | 'ghost' }].
// The promise resolves with the chosen action's value, or null when the dialog is dismissed.
// onAction(value) may return false to keep the dialog open (for validation).
export function openModal({
  title, body, actions = [], size = '', onAction = null, className = '',
}) {
  let resolve;
  const result = new Promise((r) => { resolve = r; });
  const titleId = `dlg-${Math.random().toString(36).slice(2)}`;
  const footer = h('div', { class: 'modal-actions' });
  const form = h('form', { method: 'dialog', class: 'modal-form', novalidate: true },
    h('header', { class: 'modal-head' },
      h('h2', { id: titleId, class: 'modal-title' }, title),
      h('button', {
        type: 'button', class: 'icon-btn modal-x', 'aria-label': '閉じる', onclick: () => finish(null),
      }, '×')),
    h('div', { class: 'modal-body' }, body),
    actions.length ? footer : null);
  const dialog = h('dialog', {
    class: `modal ${size ? `modal-${size}` : ''} ${className}`.trim(),
    'aria-labelledby': titleId,
  }, form);

  let defaultAction = null;
  for (const a of actions) {
    const btn = h('button', {
      type: a.submit ? 'submit' : 'button',
      class: `btn ${a.kind ? `btn-${a.kind}` : ''}`,
      value: String(a.value ?? ''),
      onclick: (e) => { e.preventDefault(); choose(a.value); },
    }, a.label);
    if (a.submit) defaultAction = a;
    footer.append(btn);
    a.element = btn;
  }

  // Enter in a text field chooses the submit action.
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (defaultAction) choose(defaultAction.value);
  });

  let closed = false;
  const popKeys = pushKeyLayer(() => {});
  async function choose(value) {
    if (onAction) {
      const keep = await onAction(value);
      if (keep === false) return;
    }
    finish(value);
  }
  function finish(value) {
    if (closed) return;
    closed = true;
    popKeys();
    dialog.close();
    dialog.remove();
    resolve(value);
  }
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    finish(null);
  });
  // The browser may close a dialog by itself (repeated Escape): treat it as dismissed.
  dialog.addEventListener('close', () => finish(null));
  // A click on the backdrop (outside the box) dismisses the dialog.
  dialog.addEventListener('mousedown', (e) => {
    if (e.target === dialog) {
      const r = dialog.getBoundingClientRect();
      const inside = e.clientX >= r.left && e.clientX <= r.right
        && e.clientY >= r.top && e.clientY <= r.bottom;
      if (!inside) finish(null);
    }
  });

  document.body.append(dialog);
  dialog.showModal();
  const visible = (sel) => Array.from(dialog.querySelectorAll(sel)).find((el) => el.offsetParent);
  const focusTarget = visible('[autofocus]')
    || visible('.modal-body input[type="text"], .modal-body input[type="password"], .modal-body textarea')
    || footer.querySelector('.btn-primary, .btn-danger')
    || footer.querySelector('button');
  if (focusTarget) focusTarget.focus();
  return { dialog, result, close: finish };
}

export function confirmDialog({
  title = '確認', message, detail = '', okLabel = 'OK', danger = false,
}) {
  const body = h('div', { class: 'confirm-body' },
    h('p', { class: 'confirm-message' }, message),
    detail && h('p', { class: 'confirm-detail' }, detail));
  return openModal({
    title,
    body,
    size: 'sm',
    actions: [
      { label: 'キャンセル', value: false, kind: 'ghost' },
      { label: okLabel, value: true, kind: danger ? 'danger' : 'primary', submit: true },
    ],
  }).result.then((v) => v === true);
}

export function alertDialog({ title = 'お知らせ', message, detail = '', pre = '' }) {
  const body = h('div', { class: 'confirm-body' },
    message && h('p', { class: 'confirm-message' }, message),
    detail && h('p', { class: 'confirm-detail' }, detail),
    pre && h('pre', { class: 'output-block' }, pre));
  return openModal({
    title,
    body,
    size: pre ? 'md' : 'sm',
    actions: [{ label: '閉じる', value: true, kind: 'primary', submit: true }],
  }).result;
}

// A small form. fields: [{ name, label, type: 'text' | 'select', value, options, hint }].
// Resolves with { name: value } or null.
export function formDialog({ title, intro = '', fields, okLabel = 'OK', validate = null }) {
  const inputs = {};
  const error = h('p', { class: 'form-error', role: 'alert' });
  const rows = fields.map((f, i) => {
    const id = `f-${i}-${Math.random().toString(36).slice(2)}`;
    let input;
    if (f.type === 'select') {
      input = h('select', { id, name: f.name },
        f.options.map((o) => h('option', { value: o, selected: o === f.value }, o)));
    } else {
      input = h('input', {
        id, name: f.name, type: 'text', value: f.value ?? '', autocomplete: 'off', spellcheck: false,
      });
    }
    if (i === 0) input.setAttribute('autofocus', '');
    inputs[f.name] = input;
    return h('div', { class: 'field' },
      h('label', { for: id }, f.label),
      input,
      f.hint && h('small', { class: 'field-hint' }, f.hint));
  });
  const collect = () => Object.fromEntries(Object.entries(inputs).map(([k, el]) => [k, el.value]));
  const { result } = openModal({
    title,
    body: h('div', { class: 'form-body' }, intro && h('p', { class: 'form-intro' }, intro), rows, error),
    actions: [
      { label: 'キャンセル', value: null, kind: 'ghost' },
      { label: okLabel, value: 'ok', kind: 'primary', submit: true },
    ],
    onAction: (v) => {
      if (v !== 'ok' || !validate) return true;
      const msg = validate(collect());
      error.textContent = msg || '';
      return !msg;
    },
  });
  // For a file name, the part before the extension is what one usually retypes.
  const first = Object.values(inputs)[0];
  if (first && fields[0].selectStem) {
    const v = first.value;
    const dot = v.lastIndexOf('.');
    first.setSelectionRange(0, dot > 0 ? dot : v.length);
  }
  return result.then((v) => (v === 'ok' ? collect() : null));
}
