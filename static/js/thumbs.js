// Thumbnails for the grid. The server's fragment names each image's original file in its `src`;
// before the fragment goes into the page, every card's image is given the thumbnail route instead
// (the original stays in data-original for the viewer, downloads and the clipboard). A loader then
// fetches the thumbnails of the cards on screen first and those within half a screen of it after
// them, a few at a time, so that the server's decoders (two at a time) always work on what is
// seen. Half a screen ahead is a few rows on a phone, ready before a scroll brings them, without
// paying for a whole screen that may never be seen.

// The server answers two sizes: 320 and 640 pixels on the long side.
export const THUMB_SMALL = 320;
export const THUMB_LARGE = 640;
// Requests in flight at once: the server decodes two, the third waits ready on the wire.
const MAX_IN_FLIGHT = 3;

export function thumbSide(cardWidth = 200, dpr = window.devicePixelRatio || 1) {
  return cardWidth * dpr > THUMB_SMALL * 1.1 ? THUMB_LARGE : THUMB_SMALL;
}

// The thumbnail size for the grid in `content`: from its cards' width once it has cards,
// otherwise from the width of one of two columns.
export function gridThumbSide(content) {
  const width = content?.querySelector('.image-grid .image-item')?.offsetWidth
    || Math.min(260, (content?.clientWidth || 400) / 2);
  return thumbSide(width);
}

export function thumbUrl(rootIdx, rel, side = THUMB_SMALL, version = '') {
  const params = new URLSearchParams({ root_idx: String(rootIdx), path: rel, size: String(side) });
  if (version) params.set('t', version);
  return `/api/thumbnail?${params.toString()}`;
}

// The original file's URL of a card's image, whatever it shows now.
export function originalSrc(img) {
  return img?.dataset.original || img?.getAttribute('src') || '';
}

// Rewrites the images of the cards under `root` (a parsed, not yet inserted fragment).
export function useThumbnails(root, rootIdx, side) {
  for (const card of root.querySelectorAll('.image-item')) {
    const img = card.querySelector(':scope > img');
    const rel = card.dataset.filePath;
    if (!img || !rel || img.dataset.original) continue;
    img.dataset.original = img.getAttribute('src') || '';
    img.dataset.thumb = thumbUrl(rootIdx, rel, side);
    img.removeAttribute('src');
  }
}

// A thumbnail that cannot be made (a damaged or unusual file) falls back to the original, which
// the browser may still manage to show.
export function fallBackToOriginal(img) {
  if (!img.dataset.original || img.dataset.fellBack) return false;
  img.dataset.fellBack = '1';
  img.src = img.dataset.original;
  return true;
}

// Grid images fade in once loaded; one whose thumbnail cannot be made falls back to its
// original, and a broken one gets a calm placeholder instead of the browser's icon.
export function watchGridImages(content) {
  content.addEventListener('load', (e) => {
    if (e.target.tagName === 'IMG') e.target.classList.add('loaded');
  }, true);
  content.addEventListener('error', (e) => {
    if (e.target.tagName !== 'IMG') return;
    if (!fallBackToOriginal(e.target)) e.target.classList.add('broken');
  }, true);
}

export function createThumbLoader() {
  const wanted = new Map();  // img -> 0 on screen, 1 within half a screen of it
  let inFlight = 0;
  let generation = 0;  // loads of a grid that was replaced no longer count
  let order = new WeakMap();  // img -> position in the grid
  let settledWaiters = [];

  // Nothing on screen is waiting or loading.
  function onScreenDone() {
    return inFlight === 0 && ![...wanted.values()].includes(0);
  }
  function checkSettled() {
    if (!settledWaiters.length || !onScreenDone()) return;
    const waiters = settledWaiters;
    settledWaiters = [];
    for (const resolve of waiters) resolve();
  }

  function pump() {
    while (inFlight < MAX_IN_FLIGHT && wanted.size) {
      let best = null;
      let bestKey = Infinity;
      for (const [img, priority] of wanted) {
        const key = priority * 1e9 + (order.get(img) ?? 0);
        if (key < bestKey) {
          best = img;
          bestKey = key;
        }
      }
      const onScreen = wanted.get(best) === 0;
      wanted.delete(best);
      start(best, onScreen);
    }
  }

  function start(img, onScreen = false) {
    if (!img.isConnected || img.getAttribute('src')) return;
    inFlight += 1;
    const mine = generation;
    const done = () => {
      img.removeEventListener('load', done);
      img.removeEventListener('error', done);
      if (mine !== generation) return;
      inFlight -= 1;
      pump();
      checkSettled();
    };
    img.addEventListener('load', done);
    img.addEventListener('error', done);
    // The loader decides when: the browser's own lazy loading would hold a started image back
    // (and its place in the queue with it) until it came near the screen.
    img.loading = 'eager';
    // What is on screen goes ahead of the page's own modules and style sheets still loading.
    img.fetchPriority = onScreen ? 'high' : 'auto';
    img.src = img.dataset.thumb;
  }

  const observe = (priority) => new IntersectionObserver((entries) => {
    for (const e of entries) {
      const img = e.target;
      if (img.getAttribute('src')) continue;
      if (e.isIntersecting) {
        const now = wanted.get(img);
        if (now === undefined || priority < now) wanted.set(img, priority);
      } else if (wanted.get(img) === priority) {
        wanted.delete(img);
      }
    }
    pump();
  }, { rootMargin: priority === 0 ? '0px' : '50% 0px' });
  const onScreen = observe(0);
  const nextScreen = observe(1);

  return {
    // Starts watching the images of these cards (appended to the grid in this order).
    watch(cards, firstIndex = 0) {
      cards.forEach((card, i) => {
        const img = card.querySelector(':scope > img');
        if (!img || !img.dataset.thumb || img.getAttribute('src')) return;
        order.set(img, firstIndex + i);
        onScreen.observe(img);
        nextScreen.observe(img);
      });
    },
    // Cards already on screen are queued at once, without waiting for the observers' first report
    // (which comes only after the whole page has been laid out and painted).
    kick(cards) {
      for (const card of cards) {
        const img = card.querySelector(':scope > img');
        if (!img?.dataset.thumb || img.getAttribute('src')) continue;
        const r = card.getBoundingClientRect();
        if (r.top > window.innerHeight) break;
        if (r.bottom > 0) wanted.set(img, 0);
      }
      pump();
    },
    // Resolves when the thumbnails on screen have arrived (or at once when there are none).
    settled() {
      return new Promise((resolve) => {
        settledWaiters.push(resolve);
        checkSettled();
      });
    },
    // A new folder: forget the old grid.
    reset() {
      onScreen.disconnect();
      nextScreen.disconnect();
      wanted.clear();
      order = new WeakMap();
      generation += 1;
      inFlight = 0;
    },
    // Loads one image now, ahead of the queue (the viewer shows it).
    now(img) {
      if (img?.dataset.thumb && !img.getAttribute('src')) {
        wanted.delete(img);
        img.loading = 'eager';
        img.src = img.dataset.thumb;
      }
    },
  };
}
