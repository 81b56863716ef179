// The user's folder actions, offered on the folder menu for the folder on screen.
import { api } from './api.js';
import { runAction } from './actions.js';
import { addFolderMenuSection } from './folder-menu.js';
import { parentOf } from './folder-links.js';
import { toast } from './ui.js';

// Whether a folder is still in its parent's listing (which leaves hidden folders out).
async function stillThere({ rootIdx, folder }) {
  const name = folder.split('/').pop();
  if (name.startsWith('.')) return true;
  try {
    const list = await api.json('/api/folders/list', {
      query: { root_idx: rootIdx, path: parentOf(folder) }, quiet: true,
    });
    return (list?.subfolders || []).includes(name);
  } catch {
    return true;
  }
}

async function runFolderAction(library, action, index, target) {
  const res = await runAction({
    kind: 'folder', action, index, rel: target.folder, rootIdx: target.rootIdx, targetLabel: target.name,
  });
  if (!res) return;
  const { state } = library;
  if (state.rootIdx !== target.rootIdx || state.folder !== target.folder) return;
  // A command may move the folder itself away ("trash ."): show where it was instead.
  if (target.folder && !(await stillThere(target))) {
    toast(`フォルダ「${target.name}」はなくなったため、上の階層を表示します`);
    library.navigate(parentOf(target.folder));
    return;
  }
  if (action.reload) {
    library.loadFolderInfo();
    await library.refresh();
  }
}

export function setUpFolderActions(library) {
  addFolderMenuSection(() => ({
    title: 'フォルダアクション',
    items: (library.folderActions || []).map((action, index) => ({
      icon: action.icon,
      label: action.name || `アクション ${index + 1}`,
      title: action.command,
      onSelect: (target) => runFolderAction(library, action, index, target),
    })),
  }));
}
