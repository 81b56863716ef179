// Entry of the library page.
import { api } from './api.js';
import { $ } from './dom.js';
import { setUpFolderActions } from './folder-actions.js';
import { setUpFolderMenu } from './folder-menu.js';
import { initFolderTools } from './folder-tools.js';
import { takeEarlyTap } from './first-screen.js';
import { fragmentFunctions } from './image-actions.js';
import { openKeyHelp } from './key-help.js';
import { keyName, pushKeyLayer } from './keys.js';
import { library } from './library.js';
import { runShortcut } from './shortcuts.js';
import { initHelpdesk } from './helpdesk.js';
import { setUpToolbarMenu } from './toolbar-menu.js';
import { toastError } from './ui.js';
import { initUpload } from './upload.js';
import { setUpVideoDownload } from './video-download.js';
import { createViewer } from './viewer.js';


// How many cards share the first row: the step of the up and down keys.
function rowLength(cards) {
  if (!cards.length) return 1;
  const top = cards[0].offsetTop;
  let n = 0;
  while (n < cards.length && cards[n].offsetTop === top) n += 1;
  return Math.max(1, n);
}

function moveFocus(card, delta) {
  const cards = library.cards();
  const i = cards.indexOf(card);
  const next = cards[Math.min(cards.length - 1, Math.max(0, i + delta))];
  if (next) {
    next.focus();
    next.scrollIntoView({ block: 'nearest' });
  }
}

function setUpGrid(content) {
  const viewer = createViewer(library);
  library.viewer = viewer;

  content.addEventListener('click', (e) => {
    if (e.target.closest('button, a, input, select, label')) return;
    const card = e.target.closest('.image-item');
    if (card) viewer.open(card);
  });

  // Keys act on the focused card only: a mouse pointer resting on a card must never make Backspace
  // delete it.
  pushKeyLayer((e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const focused = document.activeElement?.closest?.('.image-item');
    if (e.key === '?') {
      e.preventDefault();
      openKeyHelp(focused?.querySelector('.image-controls'), library.actions);
      return;
    }
    if (focused && !e.target.closest('.image-controls')) {
      const step = {
        ArrowRight: 1,
        ArrowLeft: -1,
        ArrowDown: rowLength(library.cards()),
        ArrowUp: -rowLength(library.cards()),
      }[e.key];
      if (step) {
        e.preventDefault();
        moveFocus(focused, step);
        return;
      }
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        viewer.open(focused);
        return;
      }
    }
    if (!focused) return;
    if (runShortcut(focused.querySelector('.image-controls'), keyName(e))) e.preventDefault();
  });
}

// Sets up everything of the page but the grid itself, which the library has started already.
export function setUpLibraryPage() {
  // The server's fragments call these by name from inline handlers: they are the page's only
  // globals.
  Object.assign(window, fragmentFunctions);
  initHelpdesk();
  if (library.content) {
    setUpGrid(library.content);
    setUpToolbarMenu();
    // The folder menu's sections in this order: the folder itself, its actions, downloads.
    setUpFolderMenu(library);
    initFolderTools();
    setUpFolderActions(library);
    setUpVideoDownload(library);
    initUpload();
    const tools = $('#folder-tools');
    if (tools) tools.inert = false;
    library.setReady();
    // A card tapped while the page was still setting up opens now.
    const tapped = takeEarlyTap();
    if (tapped) library.viewer.open(tapped);
  }

  $('#logout-btn')?.addEventListener('click', async (e) => {
    const btn = e.currentTarget;
    btn.disabled = true;
    try {
      await api.post('/api/logout', {});
      window.location.assign('/login');
    } catch (err) {
      btn.disabled = false;
      toastError(err);
    }
  });
}
