// Where the library is (root and folder): the page address's hash names it, so a link opens the
// same folder and Back and Forward move between folders; without a hash the last place of each
// root is remembered in the browser. `navigationMethods` are methods of `library` (library.js).
import { $ } from './dom.js';
import { hashFor } from './folder-links.js';
import { loadPref, savePref } from './prefs.js';

function readHash() {
  const params = new URLSearchParams(window.location.hash.slice(1));
  if (!params.has('f') && !params.has('r')) return null;
  const r = Number.parseInt(params.get('r') ?? '0', 10);
  return { rootIdx: Number.isFinite(r) && r >= 0 ? r : 0, folder: params.get('f') ?? '' };
}

// The place the page opens on: the link's, or the one remembered, within the roots there are.
export function startingPlace(rootCount) {
  const fromHash = readHash();
  const savedRoot = Number(loadPref('root', 0));
  let rootIdx = fromHash ? fromHash.rootIdx : savedRoot;
  if (!(rootIdx >= 0 && rootIdx < rootCount)) rootIdx = 0;
  const folder = fromHash ? fromHash.folder : String(loadPref(`folder.${rootIdx}`, ''));
  return { rootIdx, folder };
}

// From now on the page's history entries name the place shown, and Back and Forward go there.
export function followHistory(library) {
  const s = library.state;
  window.addEventListener('popstate', () => {
    const target = readHash();
    // Closing the viewer with Back lands on an entry of the same folder: nothing to load.
    if (!target || (target.folder === s.folder && target.rootIdx === s.rootIdx)) return;
    library.navigate(target.folder, { rootIdx: target.rootIdx, push: false });
  });
  history.replaceState(null, '', hashFor(s.rootIdx, s.folder));
}

export const navigationMethods = {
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
};
