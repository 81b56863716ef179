// The library toolbar: root and folder choice, grid or table, sort order, subfolders included,
// columns, how a picture fills its card, and reload. The choices are remembered in the browser.
// Methods of `library` (library.js), whose `this` they use.
import { $, $$, h, baseName } from './dom.js';
import { parentOf } from './folder-links.js';
import { loadPref, savePref } from './prefs.js';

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
const isColumns = (v) => COLUMNS.some(([k]) => k === v);

// The remembered view, sorts, columns and fit; anything not one of the choices reads as the default.
export function loadViewPrefs(s) {
  s.view = loadPref('view', 'grid') === 'table' ? 'table' : 'grid';
  s.gridSort = isSort(GRID_SORTS, loadPref('sort.grid', '')) ? loadPref('sort.grid') : 'ascending';
  s.tableSort = isSort(TABLE_SORTS, loadPref('sort.table', '')) ? loadPref('sort.table') : 'ascending';
  s.recursive = loadPref('recursive', false) === true;
  s.columns = isColumns(loadPref('columns', '')) ? loadPref('columns') : 'auto';
  s.fit = loadPref('fit', 'cover') === 'contain' ? 'contain' : 'cover';
}

export const controlMethods = {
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
};
