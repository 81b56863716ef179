// The library page: root and folder choice, breadcrumb and subfolders, and the image grid or file
// table that the server renders as fragments.
import { api, buildUrl, forgetEarlyAnswers } from './api.js';
import { labelCardButtons } from './card-buttons.js';
import { h, $, $$, readJsonBlock, flag, baseName } from './dom.js';
import {
  hashFor, parentOf, renderCrumbs, renderSubfolders,
} from './folder-links.js';
import {
  parseFragment, showFragment, takeFirstGrid, thumbs,
} from './first-screen.js';
import { loadPref, savePref } from './prefs.js';
import {
  gridThumbSide, originalSrc, thumbUrl, useThumbnails,
} from './thumbs.js';
import { toastError } from './ui.js';

const GRID_SORTS = [
  ['ascending', '名前の昇順'],
  ['descending', '名前の降順'],
  ['date_desc', '更新が新しい順'],
  ['date_asc', '更新が古い順'],
];
const TABLE_SORTS = [
  ...GRID_SORTS,
  ['size_desc', 'サイズが大きい順'],
  ['size_asc', 'サイズが小さい順'],
];
const COLUMNS = [['auto', '自動'], ['2', '2列'], ['3', '3列'], ['4', '4列'], ['5', '5列'],
  ['6', '6列'], ['8', '8列']];

const isSort = (list, v) => list.some(([k]) => k === v);
const count = (n) => n.toLocaleString('ja-JP');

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

// The grid and the file table reach what one answer does not hold in the same steps; they differ
// in their route, their words and their parts.
const STEPPED = {
  grid: {
    route: '/api/images',
    totalHeader: 'X-Vuzel-Image-Total',
    unit: '枚',
    items: '.image-item',
    body: '.image-grid',
    stats: '.image-stats div',
    statsLine: ({ total, shown, label, more }) => (more
      ? `全 ${count(total)} 枚中 ${count(shown)} 枚を表示中（${label}）`
      : `全 ${count(shown)} 枚の画像を表示中（${label}）`),
  },
  table: {
    route: '/api/files',
    totalHeader: 'X-Vuzel-File-Total',
    unit: '件',
    items: '.file-row',
    body: '.file-table-container',
    stats: '.file-stats div',
    statsLine: ({ total, shown, label, more }) => (more
      ? `全 ${count(total)} 件中 ${count(shown)} 件のファイルを表示中（${label}）`
      : `全 ${count(shown)} 件のファイルを表示中（${label}）`),
  },
};

// Resolved once the first folder's first answer is on screen, or could not be shown.
let firstShown;
const firstShowDone = new Promise((r) => { firstShown = r; });
// Resolved once the rest of the page has set itself up.
let pageReady;
const ready = new Promise((r) => { pageReady = r; });

const isColumns = (v) => COLUMNS.some(([k]) => k === v);

function readHash() {
  const params = new URLSearchParams(window.location.hash.slice(1));
  if (!params.has('f') && !params.has('r')) return null;
  const r = Number.parseInt(params.get('r') ?? '0', 10);
  return { rootIdx: Number.isFinite(r) && r >= 0 ? r : 0, folder: params.get('f') ?? '' };
}

const listeners = new Set();

export const library = {
  rootDirs: [],
  actions: [],
  folderActions: [],
  presets: {},
  folderPresets: {},
  deleteMode: 'trash',
  configured: false,
  state: {
    rootIdx: 0,
    folder: '',
    view: 'grid',
    gridSort: 'ascending',
    tableSort: 'ascending',
    recursive: false,
    columns: 'auto',
    fit: 'cover',
  },
  content: null,
  loadSeq: 0,
  controller: null,
  thumbs: null,
  // The grid's or the table's whole count (from the answer's header) and the text of its sort,
  // while more entries than one answer holds are reached step by step.
  grid: { total: 0, label: '', loadingMore: null },

  get rootIdx() { return this.state.rootIdx; },
  get sort() { return this.state.view === 'grid' ? this.state.gridSort : this.state.tableSort; },

  init() {
    const body = document.body;
    this.configured = flag(body.dataset.configured);
    this.deleteMode = body.dataset.deleteMode || 'trash';
    this.rootDirs = readJsonBlock('data-root-dirs', []) || [];
    this.actions = readJsonBlock('data-actions', []) || [];
    this.folderActions = readJsonBlock('data-folder-actions', []) || [];
    this.presets = readJsonBlock('data-presets', {}) || {};
    this.folderPresets = readJsonBlock('data-folder-presets', {}) || {};
    this.content = $('#content');
    // Started by the first screen, which also keeps the cards inert until the page is set up.
    this.thumbs = thumbs;

    const s = this.state;
    s.view = loadPref('view', 'grid') === 'table' ? 'table' : 'grid';
    s.gridSort = isSort(GRID_SORTS, loadPref('sort.grid', '')) ? loadPref('sort.grid') : 'ascending';
    s.tableSort = isSort(TABLE_SORTS, loadPref('sort.table', '')) ? loadPref('sort.table') : 'ascending';
    s.recursive = loadPref('recursive', false) === true;
    s.columns = isColumns(loadPref('columns', '')) ? loadPref('columns') : 'auto';
    s.fit = loadPref('fit', 'cover') === 'contain' ? 'contain' : 'cover';

    const fromHash = readHash();
    const savedRoot = Number(loadPref('root', 0));
    s.rootIdx = fromHash ? fromHash.rootIdx : savedRoot;
    if (!(s.rootIdx >= 0 && s.rootIdx < this.rootDirs.length)) s.rootIdx = 0;
    s.folder = fromHash ? fromHash.folder : String(loadPref(`folder.${s.rootIdx}`, ''));

    if (!this.configured || !this.rootDirs.length) {
      firstShown();
      return;
    }
    this.buildControls();
    window.addEventListener('popstate', () => {
      const target = readHash();
      // Closing the viewer with Back lands on an entry of the same folder: nothing to load.
      if (!target || (target.folder === s.folder && target.rootIdx === s.rootIdx)) return;
      this.navigate(target.folder, { rootIdx: target.rootIdx, push: false });
    });
    history.replaceState(null, '', hashFor(s.rootIdx, s.folder));
    this.loadFolderInfo();
    this.loadContent();
    // The first requests have taken what they could of the head's answers (a grid shown from one
    // is taken over whole).
    forgetEarlyAnswers();
  },

  // Resolves once the first folder's first answer is on screen, or could not be shown.
  firstScreen() {
    return firstShowDone;
  },

  // The page's other modules have set up the cards' buttons, keys and viewer.
  setReady() {
    if (this.content) this.content.inert = false;
    pageReady();
  },

  onChange(fn) {
    listeners.add(fn);
    return () => listeners.delete(fn);
  },

  emit(kind) {
    for (const fn of listeners) fn(kind);
  },

  // ---- controls ----

  buildControls() {
    const s = this.state;
    const rootSelect = $('#root-select');
    if (rootSelect) {
      rootSelect.replaceChildren(...this.rootDirs.map((dir, i) => h('option', {
        value: String(i), selected: i === s.rootIdx, title: dir,
      }, `${baseName(dir)}`)));
      rootSelect.closest('.field-inline').hidden = this.rootDirs.length < 2;
      rootSelect.addEventListener('change', () => {
        const idx = Number(rootSelect.value);
        this.navigate(String(loadPref(`folder.${idx}`, '')), { rootIdx: idx });
      });
    }

    $('#folder-select')?.addEventListener('change', (e) => {
      this.navigate(e.target.value || parentOf(this.state.folder));
    });

    for (const btn of $$('[data-view]')) {
      btn.addEventListener('click', () => this.setView(btn.dataset.view));
    }
    $('#sort-select')?.addEventListener('change', (e) => {
      if (s.view === 'grid') s.gridSort = e.target.value;
      else s.tableSort = e.target.value;
      savePref(s.view === 'grid' ? 'sort.grid' : 'sort.table', e.target.value);
      this.loadContent({ keepScroll: false });
    });
    $('#recursive-toggle')?.addEventListener('click', () => {
      s.recursive = !s.recursive;
      savePref('recursive', s.recursive);
      this.syncControls();
      this.loadContent({ keepScroll: false });
    });
    $('#columns-select')?.addEventListener('change', (e) => {
      s.columns = e.target.value;
      savePref('columns', s.columns);
      // The grid's class is all that changes: no need to ask the server again.
      const grid = $('.image-grid', this.content);
      if (grid) grid.className = `image-grid columns-${s.columns}`;
    });
    $('#fit-toggle')?.addEventListener('click', () => {
      s.fit = s.fit === 'cover' ? 'contain' : 'cover';
      savePref('fit', s.fit);
      this.syncControls();
    });
    $('#reload-btn')?.addEventListener('click', () => {
      this.loadFolderInfo();
      this.loadContent();
    });
    this.syncControls();
  },

  syncControls() {
    const s = this.state;
    for (const btn of $$('[data-view]')) {
      const on = btn.dataset.view === s.view;
      btn.classList.toggle('active', on);
      btn.setAttribute('aria-pressed', String(on));
    }
    const sortSelect = $('#sort-select');
    if (sortSelect) {
      const list = s.view === 'grid' ? GRID_SORTS : TABLE_SORTS;
      sortSelect.replaceChildren(...list.map(([v, label]) => h('option', {
        value: v, selected: v === this.sort,
      }, label)));
    }
    const rec = $('#recursive-toggle');
    if (rec) {
      rec.setAttribute('aria-pressed', String(s.recursive));
      rec.classList.toggle('active', s.recursive);
    }
    const cols = $('#columns-select');
    if (cols) {
      if (!cols.options.length) {
        cols.replaceChildren(...COLUMNS.map(([v, label]) => h('option', { value: v }, label)));
      }
      cols.value = s.columns;
      cols.closest('.field-inline').hidden = s.view !== 'grid';
    }
    const fit = $('#fit-toggle');
    if (fit) {
      fit.hidden = s.view !== 'grid';
      fit.setAttribute('aria-pressed', String(s.fit === 'contain'));
      fit.classList.toggle('active', s.fit === 'contain');
    }
    this.content.dataset.fit = s.fit;
    this.content.dataset.view = s.view;
  },

  setView(view) {
    if (view !== 'grid' && view !== 'table') return;
    if (this.state.view === view) return;
    this.state.view = view;
    savePref('view', view);
    this.syncControls();
    this.loadContent({ keepScroll: false });
  },

  // ---- navigation ----

  navigate(folder, { rootIdx = this.state.rootIdx, push = true } = {}) {
    const s = this.state;
    const cleaned = String(folder).split('/').filter((p) => p && p !== '.').join('/');
    const changed = cleaned !== s.folder || rootIdx !== s.rootIdx;
    s.rootIdx = rootIdx;
    s.folder = cleaned;
    savePref('root', rootIdx);
    savePref(`folder.${rootIdx}`, cleaned);
    const rootSelect = $('#root-select');
    if (rootSelect) rootSelect.value = String(rootIdx);
    if (push && changed) history.pushState(null, '', hashFor(rootIdx, cleaned));
    else history.replaceState(null, '', hashFor(rootIdx, cleaned));
    this.loadFolderInfo();
    this.loadContent({ keepScroll: false });
  },

  // The tab names the folder, and the image while the viewer shows one.
  updateTitle(imageName = '') {
    const { folder, rootIdx } = this.state;
    const place = folder ? baseName(folder) : (baseName(this.rootDirs[rootIdx] || '') || 'ライブラリ');
    document.title = [imageName, place, 'Vuzel'].filter(Boolean).join(' — ');
  },

  loadFolderInfo() {
    this.updateTitle(this.viewer?.isOpen ? this.viewer.currentName : '');
    this.folderInfo = this.fetchFolderInfo();
    return this.folderInfo;
  },
  folderInfo: null,

  async fetchFolderInfo() {
    const { rootIdx, folder } = this.state;
    this.renderCrumbs(folder);
    const select = $('#folder-select');
    const subs = $('#subfolders');
    const seq = ++this.folderSeq;
    try {
      const [options, list] = await Promise.all([
        api.text('/api/folders', {
          query: { root_idx: rootIdx, path: parentOf(folder), selected: folder }, quiet: true,
        }),
        api.json('/api/folders/list', { query: { root_idx: rootIdx, path: folder }, quiet: true }),
      ]);
      if (seq !== this.folderSeq) return;
      // The server's option list is inserted as it comes: it escapes every name itself.
      if (select) select.innerHTML = options;
      if (subs) this.renderSubfolders(list.subfolders || [], list.current_path ?? folder);
    } catch (err) {
      if (seq === this.folderSeq) {
        if (subs) subs.replaceChildren();
        toastError(err);
      }
    }
  },
  folderSeq: 0,

  renderCrumbs(folder) {
    const nav = $('#crumbs');
    if (!nav) return;
    renderCrumbs(nav, {
      rootIdx: this.state.rootIdx,
      rootDir: this.rootDirs[this.state.rootIdx] || '',
      folder,
      go: (target) => this.navigate(target),
    });
  },

  renderSubfolders(names, current) {
    renderSubfolders($('#subfolders'), {
      rootIdx: this.state.rootIdx, current, names, go: (target) => this.navigate(target),
    });
  },

  // ---- content ----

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

  // ---- more than one answer's worth of images or files ----

  // The cards of the grid or the rows of the table.
  items() {
    return $$(STEPPED[this.state.view].items, this.content);
  },

  get hasMore() {
    return this.grid.total > this.items().length;
  },

  // The statistics line and the footer say how many there are in all and how many are shown.
  renderMore() {
    const kind = STEPPED[this.state.view];
    const body = $(kind.body, this.content);
    let footer = $('.grid-more', this.content);
    if (!body || this.grid.total <= 0) {
      footer?.remove();
      return;
    }
    const shown = this.items().length;
    const stats = $(kind.stats, this.content);
    if (stats && !this.grid.label) {
      // The server's line for a capped folder: "1000 枚を表示中（全体では1000枚以上、LABEL）", or
      // for the table "1000 件のファイルを表示中（全体では1000件以上、LABEL）".
      const m = stats.textContent.match(/（(?:全体では\d+[枚件]以上、)?(.*)）$/);
      this.grid.label = m ? m[1] : '';
    }
    if (!this.hasMore && shown === this.grid.total && !footer && !this.grid.steps) return;
    if (stats) {
      stats.textContent = kind.statsLine({
        total: this.grid.total, shown, label: this.grid.label, more: this.hasMore,
      });
    }
    if (!footer) {
      footer = h('div', { class: 'grid-more' },
        h('p', { class: 'grid-more-text' }),
        h('button', { type: 'button', class: 'btn grid-more-btn', onclick: () => this.loadMore() }));
      body.after(footer);
      this.moreObserver?.disconnect();
      // Scrolling near the end fetches the next step by itself.
      this.moreObserver = new IntersectionObserver((entries) => {
        if (entries.some((e) => e.isIntersecting) && this.hasMore) this.loadMore();
      }, { rootMargin: '1200px 0px' });
      this.moreObserver.observe(footer);
    }
    const rest = this.grid.total - shown;
    const { unit } = kind;
    footer.querySelector('.grid-more-text').textContent = this.hasMore
      ? `${count(this.grid.total)} ${unit}中 ${count(shown)} ${unit}を表示しています`
      : `全 ${count(shown)} ${unit}を表示しました`;
    const btn = footer.querySelector('.grid-more-btn');
    btn.hidden = !this.hasMore;
    btn.textContent = `さらに表示（残り ${count(rest)} ${unit}）`;
    btn.disabled = Boolean(this.grid.loadingMore);
  },
  moreObserver: null,

  // Appends the next step of the grid or the table; resolves when it is in (at once when nothing
  // is left).
  loadMore() {
    if (!this.hasMore) return Promise.resolve(false);
    if (this.grid.loadingMore) return this.grid.loadingMore;
    const s = this.state;
    const kind = STEPPED[s.view];
    const seq = this.loadSeq;
    const shown = this.items().length;
    const query = {
      root_idx: s.rootIdx, folder: s.folder, sort: this.sort, more: shown,
    };
    if (s.view === 'grid') query.columns = s.columns;
    if (s.recursive) query.recursive = 'true';
    const work = (async () => {
      try {
        const { text: html, headers } = await api.textWithHeaders(kind.route, {
          query, signal: this.controller?.signal, quiet: true,
        });
        if (seq !== this.loadSeq) return false;
        const added = s.view === 'grid' ? await this.appendCardsFrom(html, 0, seq)
          : this.appendRowsFrom(html);
        if (seq !== this.loadSeq) return false;
        if (!added) {
          this.grid.total = shown;
          return false;
        }
        this.grid.total = Number(headers.get(kind.totalHeader)) || this.grid.total;
        this.grid.steps = (this.grid.steps || 0) + 1;
        this.emit('more');
        return true;
      } catch (err) {
        if (err.name !== 'AbortError') toastError(err);
        return false;
      } finally {
        if (seq === this.loadSeq) {
          this.grid.loadingMore = null;
          this.renderMore();
          this.announce();
          // The end may have stayed in sight while the cards went in (scrolled to it all along),
          // and the observer reports only changes: observed afresh, it reports where it is now.
          const footer = $('.grid-more', this.content);
          if (footer && this.moreObserver) {
            this.moreObserver.unobserve(footer);
            this.moreObserver.observe(footer);
          }
        }
      }
    })();
    this.grid.loadingMore = work;
    this.renderMore();
    return work;
  },

  enhance(cards = null) {
    if (!cards) this.measureCards();
    for (const card of cards || this.cards()) {
      card.tabIndex = 0;
      card.setAttribute('role', 'group');
      const img = card.querySelector('img');
      if (img) {
        img.decoding = 'async';
        if (img.complete && img.naturalWidth) img.classList.add('loaded');
        card.setAttribute('aria-label', img.alt);
      }
    }
    for (const card of cards || [this.content]) labelCardButtons(card, this.actions);
  },

  // The content itself is not a live region (a folder of 1000 cards would be read out whole):
  // only the count is announced, once the statistics line is final, and only when it
  // changed.
  announce() {
    const status = $('#content-status');
    if (!status) return;
    const stats = $('.image-stats div, .file-stats div', this.content);
    const text = stats ? stats.textContent : ($('.no-selection', this.content)?.textContent || '');
    if (status.textContent !== text) status.textContent = text;
  },

  // A card's original file URL (its image shows a thumbnail).
  fileUrl(rel) {
    return originalSrc(this.findCard(rel)?.querySelector('img')).split('?')[0];
  },

  // Cards off screen are not laid out; they reserve the height of a real card so that the page
  // does not jump when they come into view.
  measureCards() {
    this.cardObserver?.disconnect();
    const grid = $('.image-grid', this.content);
    const first = grid?.querySelector('.image-item');
    if (!first) return;
    this.cardObserver = new ResizeObserver(([entry]) => {
      const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.target.offsetHeight;
      if (height > 0) grid.style.setProperty('--card-h', `${Math.round(height)}px`);
    });
    this.cardObserver.observe(first);
  },
  cardObserver: null,

  cards() {
    return $$('.image-item', this.content);
  },

  findCard(rel) {
    return this.content.querySelector(`.image-item[data-file-path="${CSS.escape(rel)}"]`);
  },

  findRow(rel) {
    return this.content.querySelector(`.file-row[data-rel-path="${CSS.escape(rel)}"]`);
  },

  // Shows a changed image anew: the same URL would come from the browser's cache.
  imageChanged(rel, timestamp) {
    const card = this.findCard(rel);
    if (!card) return;
    const img = card.querySelector('img');
    const version = String(timestamp || Date.now());
    const base = originalSrc(img).split('?')[0];
    img.classList.remove('loaded');
    img.dataset.original = `${base}?t=${encodeURIComponent(version)}`;
    img.dataset.thumb = thumbUrl(this.state.rootIdx, rel, this.thumbSide(), version);
    delete img.dataset.fellBack;
    img.src = img.dataset.thumb;
    this.emit('changed');
  },

  removeEntry(rel) {
    const card = this.findCard(rel);
    const row = this.findRow(rel);
    const el = card || row;
    if (!el) return;
    el.remove();
    if (card && this.grid.total > 0) {
      this.grid.total -= 1;
      if (this.grid.steps || this.hasMore) {
        this.renderMore();
        this.emit('removed');
        return;
      }
    }
    // The statistics line counts what is shown; keep it true without asking the server again.
    const stats = $('.image-stats div, .file-stats div', this.content);
    if (stats) {
      stats.textContent = stats.textContent.replace(/全 (\d+) (枚|件)/, (m, n, unit) => `全 ${Math.max(0, Number(n) - 1)} ${unit}`);
    }
    this.emit('removed');
  },

  highlight(rel) {
    const el = this.findCard(rel) || this.findRow(rel);
    if (!el) return;
    el.classList.add('is-new');
    el.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    setTimeout(() => el.classList.remove('is-new'), 2400);
  },
};
