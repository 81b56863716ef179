// The library page's entry. The grid starts loading as soon as the few modules it needs are in;
// the rest of the page (viewer, dialogs, menus, keys) and its style sheets are fetched and set up
// once the first screen's thumbnails are in, since on a slow phone that work would hold back their
// painting. Until then the cards answer to nothing.
import { h } from './dom.js';
import { library } from './library.js';
import { toast } from './ui.js';

// The style sheets of what the rest of the page builds; the grid's own are in the page's head.
const LATER_STYLES = ['viewer', 'dialogs', 'actions', 'editor', 'fileops', 'downloads', 'ai'];

const pause = (ms) => new Promise((r) => { setTimeout(r, ms); });
// A hidden tab paints no frames: it waits for the pause only.
const painted = () => Promise.race([new Promise((r) => { requestAnimationFrame(r); }), pause(100)]);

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
  .then(() => Promise.race([library.thumbs.settled(), pause(500)]))
  .then(painted)
  // What the rest builds appears with its style sheets in place.
  .then(() => Promise.all([import('./library-page.js'), loadStyles()]))
  .then(([page]) => page.setUpLibraryPage())
  .catch((err) => {
    console.error(err);
    library.setReady();
    toast('ページの読み込みに失敗しました。再読み込みしてください。', { kind: 'error' });
  });
