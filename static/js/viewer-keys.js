// The viewer's keys: Esc, the arrows, Home and End, zoom, "?" for the key help; any other key
// runs the shown card's button that carries it, and failing that E opens the editor.
import { openKeyHelp } from './key-help.js';
import { keyName } from './keys.js';
import { runShortcut } from './shortcuts.js';

export function viewerKeys({
  toolbar, library, zoom, back, step, jump, edit,
}) {
  return (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    switch (e.key) {
      case 'Escape': e.preventDefault(); back(); return;
      case 'ArrowLeft': e.preventDefault(); step(-1); return;
      case 'ArrowRight': e.preventDefault(); step(1); return;
      case 'Home': e.preventDefault(); jump(0); return;
      case 'End': e.preventDefault(); jump(-1); return;
      case '+': case '=': e.preventDefault(); zoom.zoomIn(); return;
      case '-': case '_': e.preventDefault(); zoom.zoomOut(); return;
      case '0': e.preventDefault(); zoom.reset(); return;
      case '?': e.preventDefault(); openKeyHelp(toolbar, library.actions); return;
      default: break;
    }
    if (runShortcut(toolbar, keyName(e))) {
      e.preventDefault();
    } else if (keyName(e) === 'e') {
      e.preventDefault();
      edit();
    }
  };
}
