// The full-size viewer: one image fitted to the screen, moving through the cards of the grid,
// with the card's own buttons (cloned, so every action behaves exactly as on the card). The card's
// thumbnail shows at once; the original replaces it when it has arrived.
import { buttonLabel } from './card-buttons.js';
import { h } from './dom.js';
import { openImageEditor } from './image-editor.js';
import { openKeyHelp } from './key-help.js';
import { keyName, pushKeyLayer } from './keys.js';
import { runShortcut } from './shortcuts.js';
import { originalSrc } from './thumbs.js';
import { keepToastsAbove } from './ui.js';
import { createInfoPanel } from './viewer-info.js';
import { createZoom } from './viewer-zoom.js';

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
  const preview = h('img', { class: 'viewer-preview', alt: '', draggable: 'false', 'aria-hidden': 'true' });
  const frame = h('div', { class: 'viewer-frame' }, preview, img);
  const info = createInfoPanel();
  const zoomLabel = h('span', { class: 'viewer-zoom-level', 'aria-live': 'polite' });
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
  const infoBtn = h('button', {
    type: 'button', class: 'viewer-bar-btn viewer-info-btn', 'aria-expanded': 'false',
    'aria-controls': 'viewer-info', onclick: () => info.toggle(),
  }, h('span', { 'aria-hidden': 'true' }, 'ℹ️'), ' 情報');
  const bar = h('div', { class: 'viewer-bar' }, infoBtn, sheetBtn);
  const actualBtn = h('button', {
    type: 'button', class: 'icon-btn viewer-actual', title: '等倍 (1:1) で表示', 'aria-label': '等倍で表示',
    onclick: () => zoom.actualSize(),
  }, '1:1');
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
  const stage = h('div', { class: 'viewer-stage' }, frame, prevBtn, nextBtn);
  const dialog = h('dialog', { class: 'viewer', 'aria-label': '画像ビューアー', tabindex: '-1' },
    h('div', { class: 'viewer-top' },
      h('div', { class: 'viewer-title' }, counter, name, meta),
      zoomLabel,
      actualBtn,
      editBtn,
      closeBtn),
    stage,
    toolbar,
    bar,
    info.element);
  document.body.append(dialog);

  const zoom = createZoom(stage, frame, {
    // The original's size once it is there; until then the thumbnail has the same shape.
    naturalSize: () => {
      const src = img.naturalWidth ? img : preview;
      return src.naturalWidth ? { w: src.naturalWidth, h: src.naturalHeight } : null;
    },
    onSwipe: (delta) => step(delta),
    onSwipeDown: () => close(),
    onChange: (scale) => {
      zoomLabel.textContent = scale > 1.001 ? `${Math.round(scale * 100)}%` : '';
    },
  });
  new ResizeObserver(() => zoom.refit()).observe(stage);
  info.onToggle((open) => {
    infoBtn.setAttribute('aria-expanded', String(open));
    dialog.classList.toggle('info-open', open);
    if (open) showInfo();
  });

  function showInfo() {
    if (!currentRel || !info.isOpen) return;
    info.show(currentRel, library.rootIdx, currentRel.split('/').pop());
  }

  function setSheet(open) {
    dialog.classList.toggle('sheet-open', open);
    sheetBtn.setAttribute('aria-expanded', String(open));
  }
  // A chosen action closes the sheet; its own dialog, if any, takes over.
  toolbar.addEventListener('click', (e) => {
    if (e.target.closest('.btn-action')) setSheet(false);
  });

  // Messages rise above the bar of buttons at the foot of the viewer (the phone's sheet of
  // actions, laid over the picture, is not such a bar).
  keepToastsAbove([bar, toolbar], () => {
    if (!dialog.open) return 0;
    const foot = [bar, toolbar].find((el) => el.offsetHeight > 0 && getComputedStyle(el).position !== 'absolute');
    return foot ? foot.offsetHeight : 0;
  });

  img.addEventListener('load', () => {
    dialog.classList.remove('is-loading');
    dialog.classList.add('has-original');
    zoom.refit();
  });
  img.addEventListener('error', () => dialog.classList.remove('is-loading'));

  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    if (zoom.zoomed) zoom.reset();
    else close();
  });

  // A click on the dark area around the image closes; on the image it hides the controls.
  stage.addEventListener('click', (e) => {
    if (zoom.takeClick()) return;  // the end of a drag, a pinch or a double tap
    if (dialog.classList.contains('sheet-open')) setSheet(false);
    else if (e.target === img || e.target === preview) dialog.classList.toggle('chrome-hidden');
    else if (e.target === stage || e.target === frame) close();
  });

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
    const src = originalSrc(thumb);
    if (img.getAttribute('src') !== src) {
      zoom.reset();
      dialog.classList.add('is-loading');
      dialog.classList.remove('has-original');
      library.thumbs?.now(thumb);
      const small = thumb.getAttribute('src');
      if (small && small !== src) preview.src = small;
      else preview.removeAttribute('src');
      img.removeAttribute('src');
      img.src = src;
    }
    img.alt = thumb.alt;
    const total = Math.max(library.grid?.total || 0, list.length);
    counter.textContent = `${i + 1} / ${total}`;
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
    // The metadata button opens the panel beside the picture instead of a dialog.
    const metaCopy = toolbar.querySelector('.btn-meta-image');
    if (metaCopy) {
      metaCopy.removeAttribute('onclick');
      metaCopy.addEventListener('click', (e) => {
        e.stopPropagation();
        info.toggle();
      });
    }
    prevBtn.disabled = i === 0;
    nextBtn.disabled = i === list.length - 1 && !library.hasMore;
    showInfo();
    preload(list[i - 1]);
    preload(list[i + 1]);
  }

  function preload(card) {
    const src = originalSrc(card?.querySelector('img'));
    if (src) {
      const p = new Image();
      p.decoding = 'async';
      p.src = src;
    }
  }

  async function step(delta) {
    let list = cards();
    const i = indexOfCurrent(list);
    // Past the last card shown, the grid's next step is fetched first.
    if (!list[i + delta] && delta > 0 && library.hasMore) {
      await library.loadMore();
      if (!dialog.open) return;
      list = cards();
    }
    const next = list[i + delta];
    if (!next) return;
    currentRel = next.dataset.filePath;
    render();
  }

  function onKey(e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    switch (e.key) {
      case 'Escape':
        e.preventDefault();
        if (zoom.zoomed) zoom.reset();
        else close();
        return;
      case 'ArrowLeft': e.preventDefault(); step(-1); return;
      case 'ArrowRight': e.preventDefault(); step(1); return;
      case 'Home': e.preventDefault(); jump(0); return;
      case 'End': e.preventDefault(); jump(-1); return;
      case '+': case '=': e.preventDefault(); zoom.zoomIn(); return;
      case '-': case '_': e.preventDefault(); zoom.zoomOut(); return;
      case '0': e.preventDefault(); zoom.reset(); return;
      case '?': e.preventDefault(); openKeyHelp(toolbar, library.actions); return;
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
      url: originalSrc(card.querySelector('img')),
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
      if (backPending) pushWhenBack = true;
      else history.pushState({ vuzelViewer: true }, '', window.location.href);
    }
    dialog.classList.remove('chrome-hidden');
    info.restore();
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
    setSheet(false);
    zoom.reset();
    img.removeAttribute('src');
    preview.removeAttribute('src');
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
    if (kind === 'changed' && currentRel) info.forget(currentRel, library.rootIdx);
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
