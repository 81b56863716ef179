// The full-size viewer: one image fitted to the screen, moving through the cards of the grid,
// with the card's own buttons (cloned, so every action behaves exactly as on the card).
import { buttonLabel } from './card-buttons.js';
import { h } from './dom.js';
import { keyName, pushKeyLayer } from './keys.js';
import { runShortcut } from './shortcuts.js';

const SWIPE_MIN = 50;

export function createViewer(library) {
  let currentRel = null;
  // Position of the shown card, so that after a deletion the neighbour takes its place.
  let lastIndex = 0;
  let popKeys = null;
  let returnFocus = null;
  // The viewer owns one history entry while open, so Back closes it and nothing else.
  let backPending = false;
  let pushWhenBack = false;

  const img = h('img', { class: 'viewer-img', alt: '', draggable: 'false', decoding: 'async' });
  const counter = h('span', { class: 'viewer-counter' });
  const name = h('span', { class: 'viewer-name' });
  const meta = h('span', { class: 'viewer-meta' });
  const toolbar = h('div', {
    class: 'viewer-toolbar', id: 'viewer-toolbar', role: 'toolbar', 'aria-label': '画像の操作',
  });
  // On a phone the actions wait in a sheet, each with its name; this bar opens it.
  const sheetBtn = h('button', {
    type: 'button', class: 'viewer-bar-btn viewer-sheet-btn', 'aria-expanded': 'false',
    'aria-controls': 'viewer-toolbar', onclick: () => setSheet(!dialog.classList.contains('sheet-open')),
  }, h('span', { 'aria-hidden': 'true' }, '⋯'), ' 操作');
  const bar = h('div', { class: 'viewer-bar' }, sheetBtn);
  const prevBtn = h('button', {
    type: 'button', class: 'viewer-nav viewer-prev', 'aria-label': '前の画像 (←)', title: '前の画像 (←)',
    onclick: (e) => { e.stopPropagation(); step(-1); },
  }, h('span', { 'aria-hidden': 'true' }, '‹'));
  const nextBtn = h('button', {
    type: 'button', class: 'viewer-nav viewer-next', 'aria-label': '次の画像 (→)', title: '次の画像 (→)',
    onclick: (e) => { e.stopPropagation(); step(1); },
  }, h('span', { 'aria-hidden': 'true' }, '›'));
  const closeBtn = h('button', {
    type: 'button', class: 'icon-btn viewer-close', 'aria-label': '閉じる (Esc)', title: '閉じる (Esc)',
    onclick: () => close(),
  }, '×');
  const stage = h('div', { class: 'viewer-stage' }, img, prevBtn, nextBtn);
  const dialog = h('dialog', { class: 'viewer', 'aria-label': '画像ビューアー', tabindex: '-1' },
    h('div', { class: 'viewer-top' },
      h('div', { class: 'viewer-title' }, counter, name, meta),
      closeBtn),
    stage,
    toolbar,
    bar);
  document.body.append(dialog);

  function setSheet(open) {
    dialog.classList.toggle('sheet-open', open);
    sheetBtn.setAttribute('aria-expanded', String(open));
  }
  // A chosen action closes the sheet; its own dialog, if any, takes over.
  toolbar.addEventListener('click', (e) => {
    if (e.target.closest('.btn-action')) setSheet(false);
  });

  // Messages rise above the bar of buttons at the foot of the viewer.
  const footObserver = new ResizeObserver(() => {
    if (!dialog.open) return;
    const foot = [bar, toolbar].find((el) => el.offsetHeight > 0 && getComputedStyle(el).position !== 'absolute');
    document.documentElement.style.setProperty('--toast-offset', `${foot ? foot.offsetHeight : 0}px`);
  });
  footObserver.observe(bar);
  footObserver.observe(toolbar);

  img.addEventListener('load', () => dialog.classList.remove('is-loading'));
  img.addEventListener('error', () => dialog.classList.remove('is-loading'));

  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    close();
  });

  // A click on the dark area around the image closes; on the image it hides the controls.
  stage.addEventListener('click', (e) => {
    if (dialog.classList.contains('sheet-open')) setSheet(false);
    else if (e.target === img) dialog.classList.toggle('chrome-hidden');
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
    name.title = thumb.alt === card.dataset.filePath ? thumb.alt : `${thumb.alt}\n${card.dataset.filePath}`;
    const date = card.querySelector('.file-date')?.textContent || '';
    const size = card.querySelector('.file-size')?.textContent || '';
    meta.textContent = [size, date].filter(Boolean).join(' · ');
    const controls = card.querySelector('.image-controls');
    toolbar.replaceChildren(...(controls ? Array.from(controls.children, (c) => {
      const copy = c.cloneNode(true);
      copy.append(h('span', { class: 'btn-label', 'aria-hidden': 'true' }, buttonLabel(c, library.actions)));
      return copy;
    }) : []));
    library.updateTitle(thumb.alt);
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
    if (runShortcut(toolbar, keyName(e))) e.preventDefault();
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
      if (backPending) pushWhenBack = true;
      else history.pushState({ vuzelViewer: true }, '', window.location.href);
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
    document.documentElement.style.removeProperty('--toast-offset');
    setSheet(false);
    img.removeAttribute('src');
    library.updateTitle();
    // Closed from the page (button, Esc, swipe): drop the viewer's history entry, so that Back
    // afterwards leaves the folder as it should.
    if (history.state?.vuzelViewer) {
      backPending = true;
      history.back();
    }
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

  window.addEventListener('popstate', () => {
    if (backPending) {
      backPending = false;
      if (pushWhenBack && dialog.open) history.pushState({ vuzelViewer: true }, '', window.location.href);
      pushWhenBack = false;
      return;
    }
    // Back (the browser's or the phone's) while the viewer is open closes the viewer only.
    if (dialog.open && !history.state?.vuzelViewer) close();
  });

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
    get currentName() { return currentRel ? currentRel.split('/').pop() : ''; },
    element: dialog,
  };
}
