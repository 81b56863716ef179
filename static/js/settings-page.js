// Entry of the settings page: tabs over the current settings, each saved on its own.
import { $, $$, flag, readJsonBlock } from './dom.js';
import { pushKeyLayer } from './keys.js';
import { loadPref, savePref } from './prefs.js';
import { panels } from './settings-panels.js';
import { initHelpdesk } from './helpdesk.js';

initHelpdesk();

const b = document.body.dataset;
const data = {
  version: b.version || '',
  isDev: flag(b.isDev),
  configured: flag(b.configured),
  port: Number(b.port) || 0,
  bindAddress: b.bindAddress || '',
  lanEnabled: flag(b.lanEnabled),
  hasPassword: flag(b.hasPassword),
  hasOpenAIKey: flag(b.hasOpenaiKey),
  openAIModel: b.openaiModel || '',
  activeProviderId: b.activeProviderId || '',
  isAIReady: flag(b.isAiReady),
  deleteMode: b.deleteMode || 'trash',
  isLinux: flag(b.isLinux),
  rootDirs: readJsonBlock('data-root-dirs', []),
  actions: readJsonBlock('data-actions', []),
  folderActions: readJsonBlock('data-folder-actions', []),
  presets: readJsonBlock('data-presets', {}),
  folderPresets: readJsonBlock('data-folder-presets', {}),
  externalTools: readJsonBlock('data-external-tools', {}),
  toolFolderActions: readJsonBlock('data-tool-folder-actions', {}),
  aiProviders: readJsonBlock('data-ai-providers', []),
  availableCLIs: readJsonBlock('data-available-clis', []),
  customPaths: readJsonBlock('data-custom-paths', []),
  recognizedPaths: readJsonBlock('data-recognized-paths', []),
  allowedHosts: readJsonBlock('data-allowed-hosts', []),
};

const tabs = $$('[role="tab"]');
const ids = tabs.map((t) => t.dataset.tab);

const dirty = new Set();

// A tab with changes that are not saved yet is marked in the tab list and in its save bar.
function setDirty(id, on) {
  if (on) dirty.add(id); else dirty.delete(id);
  $(`#tab-${id}`).classList.toggle('is-dirty', on);
  const status = $(`#panel-${id} .save-status`);
  if (status) status.textContent = on ? '未保存の変更があります' : '';
}

// Draws a tab from `data`; after a save the tab shows what the server now holds.
function render(id, afterSave = false) {
  const panel = $(`#panel-${id}`);
  // The save button was disabled while it worked, which drops the focus to the page itself.
  const hadFocus = panel.contains(document.activeElement)
    || (afterSave && document.activeElement === document.body);
  panel.replaceChildren(...panels[id](data, {
    saved: () => render(id, true),
    // Before the page follows a restarting server: nothing of this tab is left unsaved.
    clean: () => setDirty(id, false),
  }).flat().filter(Boolean));
  setDirty(id, false);
  if (hadFocus) ($('.save-btn', panel) || panel).focus();
}

for (const id of ids) {
  render(id);
  const panel = $(`#panel-${id}`);
  for (const type of ['input', 'change', 'settings:changed']) {
    panel.addEventListener(type, () => { if (panel.querySelector('.save-bar')) setDirty(id, true); });
  }
}

window.addEventListener('beforeunload', (e) => {
  if (dirty.size) e.preventDefault();
});

function select(id, { focus = false, push = true } = {}) {
  if (!ids.includes(id)) id = ids[0];
  for (const t of tabs) {
    const on = t.dataset.tab === id;
    t.setAttribute('aria-selected', String(on));
    t.tabIndex = on ? 0 : -1;
    $(`#panel-${t.dataset.tab}`).hidden = !on;
    if (on && focus) t.focus();
  }
  savePref('settings.tab', id);
  if (push) history.replaceState(null, '', `#${id}`);
}

for (const t of tabs) t.addEventListener('click', () => select(t.dataset.tab));

// Arrow keys move between tabs, as in any tab list.
$('.settings-tabs').addEventListener('keydown', (e) => {
  const i = tabs.indexOf(document.activeElement);
  if (i < 0) return;
  const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[e.key];
  if (step) {
    e.preventDefault();
    select(ids[(i + step + ids.length) % ids.length], { focus: true });
  } else if (e.key === 'Home' || e.key === 'End') {
    e.preventDefault();
    select(ids[e.key === 'Home' ? 0 : ids.length - 1], { focus: true });
  }
});

window.addEventListener('hashchange', () => select(window.location.hash.slice(1), { push: false }));
select(window.location.hash.slice(1) || loadPref('settings.tab', 'basic'), { push: false });
pushKeyLayer(() => {});
