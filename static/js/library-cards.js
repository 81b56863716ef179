// The cards of the grid (and the rows of the table) once they are on the page: made reachable by
// the keyboard and named, found by path, shown anew after a change, taken out after a deletion,
// and pointed out when new. Methods of `library` (library.js).
import { labelCardButtons } from './card-buttons.js';
import { $, $$ } from './dom.js';
import { originalSrc, thumbUrl } from './thumbs.js';

export const cardMethods = {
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
