// The viewer's information panel: the shown image's whole name, file facts, camera data and
// generation parameters. It stays open while stepping through images (beside the picture on a
// wide screen, over its lower part on a phone) and follows the image shown.
import { api } from './api.js';
import { h } from './dom.js';
import { renderMetadata } from './metadata.js';
import { loadPref, savePref } from './prefs.js';

export function createInfoPanel() {
  const title = h('h2', { class: 'viewer-info-name' });
  const path = h('p', { class: 'viewer-info-path' });
  const body = h('div', { class: 'viewer-info-body' });
  const closeBtn = h('button', {
    type: 'button', class: 'icon-btn viewer-info-close', 'aria-label': '情報を閉じる', title: '情報を閉じる (i)',
  }, '×');
  const element = h('aside', {
    class: 'viewer-info', id: 'viewer-info', 'aria-label': '画像の情報', hidden: true,
  }, h('div', { class: 'viewer-info-head' }, title, closeBtn), path, body);

  const cache = new Map();  // "idx/rel" -> the metadata answer's promise
  let shown = null;
  let seq = 0;
  const listeners = new Set();

  async function load() {
    if (!shown || element.hidden) return;
    const { rel, idx, name } = shown;
    title.textContent = name;
    title.title = name;
    // The folder part only matters below the root.
    path.textContent = rel !== name ? rel : '';
    path.hidden = rel === name;
    const key = `${idx}/${rel}`;
    const mine = ++seq;
    let answer = cache.get(key);
    if (!answer) {
      body.replaceChildren(h('p', { class: 'muted viewer-info-loading' }, '読み込み中…'));
      answer = api.json('/api/images/metadata', { query: { root_idx: idx, path: rel }, quiet: true });
      cache.set(key, answer);
    }
    try {
      const data = await answer;
      if (mine === seq) body.replaceChildren(...renderMetadata(data));
    } catch (err) {
      cache.delete(key);
      if (mine === seq) body.replaceChildren(h('p', { class: 'form-error' }, err.message));
    }
  }

  function setOpen(open) {
    element.hidden = !open;
    savePref('viewer.info', open);
    for (const fn of listeners) fn(open);
    if (open) load();
  }

  closeBtn.addEventListener('click', () => setOpen(false));

  return {
    element,
    get isOpen() { return !element.hidden; },
    // On a wide screen it opens as the user left it last time; a phone starts with the picture.
    restore() {
      const wide = window.matchMedia('(min-width: 1000px)').matches;
      if (wide && loadPref('viewer.info', false) === true && element.hidden) setOpen(true);
    },
    toggle() { setOpen(element.hidden); },
    close() { setOpen(false); },
    show(rel, idx, name) {
      shown = { rel, idx, name };
      load();
    },
    // An image changed on disk (rotated): its facts are read again.
    forget(rel, idx) { cache.delete(`${idx}/${rel}`); },
    onToggle(fn) { listeners.add(fn); },
  };
}
