// The library page's entry. The first screen of the grid is usually on the page already
// (first-screen.js, from the answers the page's head asked for); the library starts once its first
// picture is in. The rest of the page (viewer, dialogs, menus, keys) and its style sheets are
// fetched then, behind the first screen's thumbnails, and set up when both have arrived. Until then
// the cards answer to nothing; the rest of the grid waits for that too.
import { h } from './dom.js';
import { firstPicture } from './first-screen.js';
import { library } from './library.js';
import { toast } from './ui.js';

// The modules of the rest of the page, all fetched at once rather than import by import; the
// grid's own are preloaded by the head.
const LATER_MODULES = ['library-page', 'shortcuts', 'image-actions', 'viewer', 'viewer-layout',
  'viewer-navigation', 'viewer-picture', 'viewer-toolbar', 'viewer-keys', 'viewer-history',
  'viewer-zoom', 'viewer-info', 'metadata', 'key-help', 'toolbar-menu', 'pad-dialog', 'whiten-dialog',
  'form-controls', 'folder-actions', 'folder-menu', 'folder-tools', 'upload', 'actions',
  'bulk-rename', 'transfer-dialog', 'image-editor', 'video-download', 'helpdesk', 'markdown'];
// The style sheets of what the rest of the page builds; the grid's own are in the page's head.
const LATER_STYLES = ['viewer', 'dialogs', 'actions', 'editor', 'fileops', 'downloads', 'ai'];

// The rest is fetched without being applied: its modules run and its style sheets apply when the
// page is set up.
function preloadRest() {
  for (const name of LATER_MODULES) {
    document.head.append(h('link', {
      rel: 'modulepreload', href: `/static/js/${name}.js`, fetchpriority: 'low',
    }));
  }
  for (const name of LATER_STYLES) {
    document.head.append(h('link', {
      rel: 'preload', as: 'style', href: `/static/css/${name}.css`, fetchpriority: 'low',
    }));
  }
}

function applyStyles() {
  return Promise.all(LATER_STYLES.map((name) => new Promise((resolve) => {
    const link = h('link', { rel: 'stylesheet', href: `/static/css/${name}.css` });
    link.addEventListener('load', resolve);
    link.addEventListener('error', resolve);
    document.head.append(link);
  })));
}

async function boot() {
  // Without a first screen from the head, the library shows it, and the rest follows that.
  const early = await firstPicture();
  if (early) preloadRest();
  library.init();
  await library.firstScreen();
  if (!early) preloadRest();
  // What the rest builds appears with its style sheets in place.
  const [page] = await Promise.all([import('./library-page.js'), applyStyles()]);
  page.setUpLibraryPage();
}

boot().catch((err) => {
  console.error(err);
  library.setReady();
  toast('ページの読み込みに失敗しました。再読み込みしてください。', { kind: 'error' });
});
