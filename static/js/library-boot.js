// The library page's entry. The grid starts loading as soon as the few modules it needs are in;
// the rest of the page (viewer, dialogs, menus, keys) is fetched and run once the first screen's
// thumbnails are in, since on a slow phone that work would hold back their painting. Until then
// the cards answer to nothing.
import { library } from './library.js';
import { toast } from './ui.js';

const pause = (ms) => new Promise((r) => { setTimeout(r, ms); });
// A hidden tab paints no frames: it waits for the pause only.
const painted = () => Promise.race([new Promise((r) => { requestAnimationFrame(r); }), pause(100)]);

library.init();
library.firstScreen()
  .then(() => Promise.race([library.thumbs.settled(), pause(500)]))
  .then(painted)
  .then(() => import('./library-page.js'))
  .catch(() => {
    library.setReady();
    toast('ページの読み込みに失敗しました。再読み込みしてください。', { kind: 'error' });
  });
