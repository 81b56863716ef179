// More images or files than one answer holds: the grid and the table reach the rest a step at a
// time (the footer's button, or scrolling near the end), and the statistics line and the footer
// say how many there are in all and how many are shown. Methods of `library` (library.js).
import { api } from './api.js';
import { $, $$, h } from './dom.js';
import { toastError } from './ui.js';

const count = (n) => n.toLocaleString('ja-JP');

// The grid and the file table reach what one answer does not hold in the same steps; they differ
// in their route, their words and their parts.
export const STEPPED = {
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

export const pagingMethods = {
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
};
