// The full-size viewer: one image fitted to the screen, moving through the cards of the grid,
// with the card's own buttons (cloned, so every action behaves exactly as on the card).
import { h } from './dom.js';
import { openImageEditor } from './image-editor.js';
import { keyName, pushKeyLayer } from './keys.js';
import { runShortcut } from './shortcuts.js';

const SWIPE_MIN = 50;

export function createViewer(library) {
  let currentRel = null;
  // Position of the shown card, so that after a deletion the neighbour takes its place.
  let lastIndex = 0;
  let popKeys = null;
  let returnFocus = null;

  const img = h('img', { class: 'viewer-img', alt: '', draggable: 'false', decoding: 'async' });
  const counter = h('span', { class: 'viewer-counter' });
  const name = h('span', { class: 'viewer-name' });
  const meta = h('span', { class: 'viewer-meta' });
  const toolbar = h('div', { class: 'viewer-toolbar', role: 'toolbar', 'aria-label': '画像の操作' });
  const prevBtn = h('button', {
    type: 'button', class: 'viewer-nav viewer-prev', 'aria-label': '前の画像 (←)', title: '前の画像 (←)',
    onclick: (e) => { e.stopPropagation(); step(-1); },
  }, h('span', { 'aria-hidden': 'true' }, '‹'));
  const nextBtn = h('button', {
    type: 'button', class: 'viewer-nav viewer-next', 'aria-label': '次の画像 (→)', title: '次の画像 (→)',
    onclick: (e) => { e.stopPropagation(); step(1); },
  }, h('span', { 'aria-hidden': 'true' }, '›'));
  const editBtn = h('button', {
    type: 'button', class: 'btn btn-ghost viewer-edit', title: '画像に書き込む・切り抜く (E)',
    onclick: () => edit(),
  }, h('span', { 'aria-hidden': 'true' }, '✎'), ' 編集');
  const closeBtn = h('button', {
    type: 'button', class: 'icon-btn viewer-close', 'aria-label': '閉じる (Esc)', title: '閉じる (Esc)',
    onclick: () => close(),
  }, '×');
  const stage = h('div', { class: 'viewer-stage' }, img, prevBtn, nextBtn);
  const dialog = h('dialog', { class: 'viewer', 'aria-label': '画像ビューアー', tabindex: '-1' },
    h('div', { class: 'viewer-top' },
      h('div', { class: 'viewer-title' }, counter, name, meta),
      editBtn,
      closeBtn),
    stage,
    toolbar);
  document.body.append(dialog);

  img.addEventListener('load', () => dialog.classList.remove('is-loading'));
  img.addEventListener('error', () => dialog.classList.remove('is-loading'));

  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    close();
  });

  // A click on the dark area around the image closes; on the image it hides the controls.
  stage.addEventListener('click', (e) => {
    if (e.target === img) dialog.classList.toggle('chrome-hidden');
    else if (e.target === stage) close();
  });

  let start = null;
  stage.addEventListener('pointerdown', (e) => {
    if (e.pointerType === 'mouse') return;
    start = { x: e.clientX, y: e.clientY };
  });
  stage.addEventListener('pointerup', (e) => {
    if (!start) return;
    const dx = e.clientX - start.x;
    const dy = e.clientY - start.y;
    start = null;
    if (Math.abs(dx) > SWIPE_MIN && Math.abs(dx) > Math.abs(dy) * 1.5) {
      step(dx < 0 ? 1 : -1);
    } else if (dy > SWIPE_MIN * 2 && Math.abs(dy) > Math.abs(dx) * 1.5) {
      close();
    }
  });
  stage.addEventListener('pointercancel', () => { start = null; });

  function cards() {
    return library.cards();
  }

  function indexOfCurrent(list) {
    return list.findIndex((c) => c.dataset.filePath === currentRel);
  }

  function render() {
    const list = cards();
    const i = indexOfCurrent(list);
    if (i < 0) {
      close();
      return;
    }
    lastIndex = i;
    const card = list[i];
    const thumb = card.querySelector('img');
    const src = thumb.getAttribute('src');
    if (img.getAttribute('src') !== src) {
      dialog.classList.add('is-loading');
      img.src = src;
    }
    img.alt = thumb.alt;
    counter.textContent = `${i + 1} / ${list.length}`;
    name.textContent = thumb.alt;
    name.title = card.dataset.filePath;
    const date = card.querySelector('.file-date')?.textContent || '';
    const size = card.querySelector('.file-size')?.textContent || '';
    meta.textContent = [size, date].filter(Boolean).join(' · ');
    const controls = card.querySelector('.image-controls');
    toolbar.replaceChildren(...(controls ? Array.from(controls.children, (c) => c.cloneNode(true)) : []));
    prevBtn.disabled = i === 0;
    nextBtn.disabled = i === list.length - 1;
    preload(list[i - 1]);
    preload(list[i + 1]);
  }

  function preload(card) {
    const src = card?.querySelector('img')?.getAttribute('src');
    if (src) {
      const p = new Image();
      p.decoding = 'async';
      p.src = src;
    }
  }

  function step(delta) {
    const list = cards();
    const i = indexOfCurrent(list);
    const next = list[i + delta];
    if (!next) return;
    currentRel = next.dataset.filePath;
    render();
  }

  function onKey(e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    switch (e.key) {
      case 'Escape': e.preventDefault(); close(); return;
      case 'ArrowLeft': e.preventDefault(); step(-1); return;
      case 'ArrowRight': e.preventDefault(); step(1); return;
      case 'Home': e.preventDefault(); jump(0); return;
      case 'End': e.preventDefault(); jump(-1); return;
      default: break;
    }
    // A button's own key wins; otherwise E opens the editor.
    if (runShortcut(toolbar, keyName(e))) {
      e.preventDefault();
    } else if (keyName(e) === 'e') {
      e.preventDefault();
      edit();
    }
  }

  // The editor opens over the viewer and saves through the grid, which the viewer follows.
  function edit() {
    const card = currentRel ? library.findCard(currentRel) : null;
    if (!card) return;
    openImageEditor({
      rel: currentRel,
      idx: library.rootIdx,
      name: card.querySelector('img')?.alt || currentRel.split('/').pop(),
      url: card.querySelector('img').getAttribute('src'),
    });
  }

  function jump(i) {
    const list = cards();
    const card = i < 0 ? list[list.length - 1] : list[i];
    if (!card) return;
    currentRel = card.dataset.filePath;
    render();
  }

  function open(card) {
    currentRel = card.dataset.filePath;
    returnFocus = card;
    if (!dialog.open) {
      dialog.showModal();
      popKeys = pushKeyLayer(onKey);
      document.documentElement.classList.add('viewer-open');
    }
    dialog.classList.remove('chrome-hidden');
    render();
    dialog.focus({ preventScroll: true });
  }

  function close() {
    if (dialog.open) dialog.close();
  }

  // Every way the dialog closes ends here, including the browser closing it on its own.
  function closed() {
    popKeys?.();
    popKeys = null;
    document.documentElement.classList.remove('viewer-open');
    img.removeAttribute('src');
    // Back on the grid, the card last shown keeps the focus so the keyboard can carry on.
    const card = currentRel ? library.findCard(currentRel) : null;
    const target = card || (returnFocus?.isConnected ? returnFocus : null);
    if (target) {
      target.focus({ preventScroll: true });
      target.scrollIntoView({ block: 'nearest' });
    }
    currentRel = null;
  }
  dialog.addEventListener('close', closed);

  library.onChange((kind) => {
    if (!dialog.open) return;
    if (kind === 'removed') {
      // The shown image is gone: move on to its neighbour rather than closing.
      const list = cards();
      if (indexOfCurrent(list) < 0) {
        const fallback = lastIndex < list.length ? list[lastIndex] : list[list.length - 1];
        if (fallback) currentRel = fallback.dataset.filePath;
      }
    }
    render();
  });

  return {
    open,
    close,
    get isOpen() { return dialog.open; },
    get currentRel() { return currentRel; },
    element: dialog,
  };
}
