// The library page's entry. The grid starts loading as soon as the few modules it needs are in:
// the rest of the page (viewer, dialogs, menus, keys) and its style sheets are fetched only once
// the first screen's thumbnails have been asked for, so they do not queue ahead of them, and the
// rest is set up when both have arrived. Until then the cards answer to nothing; the rest of the
// grid waits for that too.
import { h } from './dom.js';
import { library } from './library.js';
import { toast } from './ui.js';

// The modules of the rest of the page, all fetched at once (rather than import by import) as soon
// as the first screen's thumbnails have been asked for; the grid's own are preloaded by the head.
const LATER_MODULES = ['library-page', 'shortcuts', 'image-actions', 'viewer', 'viewer-zoom',
  'viewer-info', 'metadata', 'key-help', 'toolbar-menu', 'pad-dialog', 'whiten-dialog',
  'form-controls', 'folder-actions', 'folder-menu', 'folder-tools', 'upload', 'actions',
  'bulk-rename', 'transfer-dialog', 'image-editor', 'video-download', 'helpdesk', 'markdown'];
// The style sheets of what the rest of the page builds; the grid's own are in the page's head.
const LATER_STYLES = ['viewer', 'dialogs', 'actions', 'editor', 'fileops', 'downloads', 'ai'];

function preloadModules() {
  for (const name of LATER_MODULES) {
    document.head.append(h('link', { rel: 'modulepreload', href: `/static/js/${name}.js` }));
  }
}

function loadStyles() {
  return Promise.all(LATER_STYLES.map((name) => new Promise((resolve) => {
    const link = h('link', { rel: 'stylesheet', href: `/static/css/${name}.css` });
    link.addEventListener('load', resolve);
    link.addEventListener('error', resolve);
    document.head.append(link);
  })));
}

library.init();
library.firstScreen()
  .then(() => {
    preloadModules();
    // What the rest builds appears with its style sheets in place.
    return Promise.all([import('./library-page.js'), loadStyles()]);
  })
  .then(([page]) => page.setUpLibraryPage())
  .catch((err) => {
    console.error(err);
    library.setReady();
    toast('ページの読み込みに失敗しました。再読み込みしてください。', { kind: 'error' });
  });
