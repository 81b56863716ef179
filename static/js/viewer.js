// The full-size viewer: one image fitted to the screen, moving through the cards of the grid,
// with the card's own buttons. This puts its parts together and opens and closes it; each part
// is a module of its own (viewer-*.js).
import { openImageEditor } from './image-editor.js';
import { pushKeyLayer } from './keys.js';
import { originalSrc } from './thumbs.js';
import { createViewerHistory } from './viewer-history.js';
import { createInfoPanel } from './viewer-info.js';
import { viewerKeys } from './viewer-keys.js';
import { buildViewerLayout } from './viewer-layout.js';
import { createNavigation } from './viewer-navigation.js';
import { createPicture } from './viewer-picture.js';
import { createViewerToolbar } from './viewer-toolbar.js';
import { createZoom } from './viewer-zoom.js';

export function createViewer(library) {
  let popKeys = null;
  let returnFocus = null;

  const info = createInfoPanel();
  const ui = buildViewerLayout(info.element, {
    onPrev: () => nav.step(-1),
    onNext: () => nav.step(1),
    onClose: () => close(),
    onEdit: () => edit(),
    onActualSize: () => zoom.actualSize(),
    onToggleInfo: () => info.toggle(),
    onToggleSheet: () => toolbar.setSheet(!toolbar.sheetOpen),
  });
  const { dialog, stage, frame } = ui;
  document.body.append(dialog);

  const nav = createNavigation(library, { isOpen: () => dialog.open, show: () => render() });
  const zoom = createZoom(stage, frame, {
    naturalSize: () => picture.naturalSize(),
    onSwipe: (delta) => nav.step(delta),
    onSwipeDown: () => close(),
    onChange: (scale) => {
      ui.zoomLabel.textContent = scale > 1.001 ? `${Math.round(scale * 100)}%` : '';
    },
  });
  new ResizeObserver(() => zoom.refit()).observe(stage);
  info.onToggle((open) => {
    ui.infoBtn.setAttribute('aria-expanded', String(open));
    dialog.classList.toggle('info-open', open);
    if (open) showInfo();
  });

  function showInfo() {
    if (!nav.rel || !info.isOpen) return;
    info.show(nav.rel, library.rootIdx, nav.rel.split('/').pop());
  }

  const toolbar = createViewerToolbar(ui, { library, onMetadata: () => info.toggle() });
  const picture = createPicture(ui, { library, zoom });

  // Esc (and the browser's own cancel) first leaves a close-up, then closes.
  function back() {
    if (zoom.zoomed) zoom.reset();
    else close();
  }
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    back();
  });

  // A click on the dark area around the image closes; on the image it hides the controls.
  stage.addEventListener('click', (e) => {
    if (zoom.takeClick()) return;  // the end of a drag, a pinch or a double tap
    if (toolbar.sheetOpen) toolbar.setSheet(false);
    else if (e.target === ui.img || e.target === ui.preview) dialog.classList.toggle('chrome-hidden');
    else if (e.target === stage || e.target === frame) close();
  });

  // The title row: where the card is in the grid, its name (and path below the root), size, date.
  function showTitle(card, thumb, i, list) {
    const total = Math.max(library.grid?.total || 0, list.length);
    ui.counter.textContent = `${i + 1} / ${total}`;
    ui.name.textContent = thumb.alt;
    ui.name.title = thumb.alt === card.dataset.filePath ? thumb.alt : `${thumb.alt}\n${card.dataset.filePath}`;
    const date = card.querySelector('.file-date')?.textContent || '';
    const size = card.querySelector('.file-size')?.textContent || '';
    ui.meta.textContent = [size, date].filter(Boolean).join(' · ');
  }

  // Shows the current card; a card no longer in the grid closes the viewer.
  function render() {
    const { list, i } = nav.locate();
    if (i < 0) {
      close();
      return;
    }
    const card = list[i];
    const thumb = card.querySelector('img');
    picture.show(thumb);
    showTitle(card, thumb, i, list);
    toolbar.showButtonsOf(card);
    library.updateTitle(thumb.alt);
    ui.prevBtn.disabled = i === 0;
    ui.nextBtn.disabled = i === list.length - 1 && !library.hasMore;
    showInfo();
    picture.preload(list[i - 1]);
    picture.preload(list[i + 1]);
  }

  // The editor opens over the viewer and saves through the grid, which the viewer follows.
  function edit() {
    const card = nav.rel ? library.findCard(nav.rel) : null;
    if (!card) return;
    openImageEditor({
      rel: nav.rel,
      idx: library.rootIdx,
      name: card.querySelector('img')?.alt || nav.rel.split('/').pop(),
      url: originalSrc(card.querySelector('img')),
    });
  }

  const onKey = viewerKeys({
    toolbar: ui.toolbar, library, zoom, back, step: nav.step, jump: nav.jump, edit,
  });
  const backEntry = createViewerHistory(dialog, () => close());

  function open(card) {
    nav.set(card);
    returnFocus = card;
    if (!dialog.open) {
      dialog.showModal();
      popKeys = pushKeyLayer(onKey);
      document.documentElement.classList.add('viewer-open');
      backEntry.opened();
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
    toolbar.setSheet(false);
    zoom.reset();
    picture.clear();
    library.updateTitle();
    backEntry.closed();
    // Back on the grid, the card last shown keeps the focus so the keyboard can carry on.
    const card = nav.rel ? library.findCard(nav.rel) : null;
    const target = card || (returnFocus?.isConnected ? returnFocus : null);
    if (target) {
      target.focus({ preventScroll: true });
      target.scrollIntoView({ block: 'nearest' });
    }
    nav.clear();
  }
  dialog.addEventListener('close', closed);

  library.onChange((kind) => {
    if (!dialog.open) return;
    if (kind === 'changed' && nav.rel) info.forget(nav.rel, library.rootIdx);
    if (kind === 'removed') nav.followRemoval();
    render();
  });

  return {
    open,
    close,
    get isOpen() { return dialog.open; },
    get currentRel() { return nav.rel; },
    get currentName() { return nav.rel ? nav.rel.split('/').pop() : ''; },
    element: dialog,
  };
}
