// Loading the grid or the file table of the place shown, which the server renders as fragments:
// a new grid in two answers (a first screen's worth, then the rest of the step), its cards put in
// a slice at a time. Methods of `library` (library.js).
import { api, buildUrl } from './api.js';
import { $, h } from './dom.js';
import { parseFragment, showFragment, takeFirstGrid } from './first-screen.js';
import { firstShown, ready } from './library-ready.js';
import { STEPPED } from './library-paging.js';
import { gridThumbSide, useThumbnails } from './thumbs.js';
import { toastError } from './ui.js';

// A new grid's first answer holds this many cards, enough for any first screen. The other cards
// of the step follow in slices, with the page free to paint in between. The page's head asks for
// the first folder's first answer with the same number (index.html).
const HEAD_CARDS = 60;
// The server's answer holds at most this many cards: one step of the grid.
const STEP_CARDS = 1000;
const SLICE_CARDS = 150;
const CARD_START = '<div class="image-item"';

// Where the card after the first `count` cards begins, or -1 when there are not that many. Every
// card of the fragment is one balanced element, so any run of them parses alone.
function cardStart(html, count, from = 0) {
  let at = from - 1;
  for (let i = 0; i <= count; i++) {
    at = html.indexOf(CARD_START, at + 1);
    if (at < 0) return -1;
  }
  return at;
}

const nextTask = () => new Promise((r) => { setTimeout(r, 0); });

export const contentMethods = {
  async loadContent({ keepScroll = true, focusRel = null } = {}) {
    const s = this.state;
    const seq = ++this.loadSeq;
    this.controller?.abort();
    const controller = new AbortController();
    this.controller = controller;
    const path = STEPPED[s.view].route;
    const query = { root_idx: s.rootIdx, folder: s.folder, sort: this.sort };
    if (s.recursive) query.recursive = 'true';
    if (s.view === 'grid') query.columns = s.columns;
    const scrollY = window.scrollY;
    this.content.setAttribute('aria-busy', 'true');
    this.content.classList.add('loading');
    // The grid is on the page (put there from this answer): the library takes it over.
    const took = (headers) => {
      this.grid = {
        total: Number(headers.get(STEPPED[s.view].totalHeader)) || 0,
        label: '',
        loadingMore: null,
      };
      this.enhance();
      firstShown();
    };
    // A new grid comes in two answers: a first screen's worth of cards, small enough to arrive
    // and go in at once so its thumbnails are asked for early, then the rest of the step once
    // those have arrived. A refresh that keeps a scroll position takes the whole step at once.
    const inTwo = s.view === 'grid' && !(keepScroll && scrollY > 0);
    try {
      const firstQuery = inTwo ? { ...query, limit: HEAD_CARDS } : query;
      // The page's first screen may have shown this answer already, from the page's head.
      const shown = await takeFirstGrid(buildUrl(path, firstQuery));
      if (seq !== this.loadSeq) return;
      if (shown) {
        took(shown);
      } else {
        const first = await api.textWithHeaders(path, { query: firstQuery, signal: controller.signal });
        // The folder chips above the grid arrive in the same frame as the grid, so nothing that is
        // already on screen gets pushed down.
        await this.folderInfo;
        if (seq !== this.loadSeq) return;
        showFragment(first.text, s.rootIdx);
        took(first.headers);
      }
      if (inTwo && this.cards().length === HEAD_CARDS && this.grid.total > HEAD_CARDS) {
        // The rest waits for the first screen's pictures, and for the page to answer taps: its
        // thousand cards would otherwise hold both back on a slow phone.
        await Promise.all([
          Promise.race([this.thumbs.settled(), new Promise((r) => { setTimeout(r, 400); })]),
          ready,
        ]);
        if (seq !== this.loadSeq) return;
        const rest = await api.textWithHeaders(path, {
          query: { ...query, more: HEAD_CARDS, limit: STEP_CARDS - HEAD_CARDS },
          signal: controller.signal,
        });
        if (seq !== this.loadSeq) return;
        await this.appendCardsFrom(rest.text, 0, seq);
        if (seq !== this.loadSeq) return;
      }
      this.renderMore();
      this.announce();
      if (keepScroll) window.scrollTo(0, scrollY);
      else window.scrollTo(0, 0);
      this.emit('content');
      if (focusRel) this.highlight(focusRel);
    } catch (err) {
      if (err.name === 'AbortError') return;
      if (seq !== this.loadSeq) return;
      this.content.replaceChildren(h('div', { class: 'no-selection error' }, err.message));
      toastError(err);
    } finally {
      firstShown();
      if (seq === this.loadSeq) {
        this.content.removeAttribute('aria-busy');
        this.content.classList.remove('loading');
      }
    }
  },

  refresh(opts = {}) {
    return this.loadContent({ keepScroll: true, ...opts });
  },

  // Appends the cards of a grid answer from card `from` on, a slice per task, so that the page
  // stays responsive while a thousand cards go in. Answers the number of cards appended (0 when
  // the answer has none there, or a newer load has replaced the grid).
  async appendCardsFrom(html, from, seq) {
    let added = 0;
    let at = cardStart(html, from);
    while (at >= 0) {
      if (added) await nextTask();
      const grid = $('.image-grid', this.content);
      if (seq !== this.loadSeq || !grid) return 0;
      const end = cardStart(html, SLICE_CARDS, at);
      const slice = parseFragment(html.slice(at, end < 0 ? html.length : end));
      useThumbnails(slice, this.state.rootIdx, this.thumbSide());
      const cards = Array.from(slice.querySelectorAll('.image-item'));
      const first = this.cards().length;
      grid.append(...cards);
      this.enhance(cards);
      this.thumbs.watch(cards, first);
      added += cards.length;
      at = end;
    }
    return added;
  },

  // Appends the rows of a file table answer to the table; answers how many.
  appendRowsFrom(html) {
    const tbody = $('.file-table tbody', this.content);
    if (!tbody) return 0;
    const rows = Array.from(parseFragment(html).querySelectorAll('.file-row'));
    tbody.append(...rows);
    return rows.length;
  },

  thumbSide() {
    return gridThumbSide(this.content);
  },
};
