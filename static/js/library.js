// The library page: root and folder choice, breadcrumb and subfolders, and the image grid or file
// table that the server renders as fragments. The rest of the page knows it as one object,
// `library`; its methods come by concern from the library-*.js modules.
import { forgetEarlyAnswers } from './api.js';
import { $, readJsonBlock, flag } from './dom.js';
import { thumbs } from './first-screen.js';
import { cardMethods } from './library-cards.js';
import { contentMethods } from './library-content.js';
import { controlMethods, loadViewPrefs } from './library-controls.js';
import { folderMethods } from './library-folder.js';
import { followHistory, navigationMethods, startingPlace } from './library-location.js';
import { pagingMethods } from './library-paging.js';
import { firstShowDone, firstShown, pageReady } from './library-ready.js';

const listeners = new Set();

const core = {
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
    loadViewPrefs(s);
    Object.assign(s, startingPlace(this.rootDirs.length));

    if (!this.configured || !this.rootDirs.length) {
      firstShown();
      return;
    }
    this.buildControls();
    followHistory(this);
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
};

// Copied as property descriptors, so that getters (hasMore) stay getters rather than being read
// once.
function join(target, ...parts) {
  for (const part of parts) Object.defineProperties(target, Object.getOwnPropertyDescriptors(part));
  return target;
}

export const library = join(core, controlMethods, navigationMethods, folderMethods, contentMethods,
  pagingMethods, cardMethods);
