// The content of each settings tab. Every tab edits its section and saves it through its own
// endpoint; each is one function of the current values, so that a tab can be
// drawn again from the saved values after a save.
import { basicPanel } from './settings-basic.js';
import { actionsPanel } from './settings-actions.js';
import { folderActionsPanel } from './settings-folder-actions.js';
import { systemPanel } from './settings-system.js';
import { pathPanel } from './settings-path.js';
import { aiPanel } from './settings-ai.js';

export const panels = {
  basic: basicPanel,
  actions: actionsPanel,
  'folder-actions': folderActionsPanel,
  system: systemPanel,
  ai: aiPanel,
  path: pathPanel,
};
