// The folder around the grid: the tab's title, the breadcrumb, the folder select and the
// subfolder chips, asked for each time the place changes. Methods of `library` (library.js).
import { api } from './api.js';
import { $, baseName } from './dom.js';
import { parentOf, renderCrumbs, renderSubfolders } from './folder-links.js';
import { toastError } from './ui.js';

export const folderMethods = {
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
};
