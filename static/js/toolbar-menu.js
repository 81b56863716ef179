// On a narrow screen the toolbar keeps the view switch and the sort in its row and moves the other
// controls into a menu behind "⋯"; on a wide screen the menu button is hidden and the controls sit
// in the row (the CSS decides which).
import { $ } from './dom.js';

export function setUpToolbarMenu() {
  const button = $('#toolbar-more-btn');
  const panel = $('#toolbar-extra');
  if (!button || !panel) return;

  const isOpen = () => panel.classList.contains('open');
  function setOpen(open) {
    panel.classList.toggle('open', open);
    button.setAttribute('aria-expanded', String(open));
  }

  button.addEventListener('click', () => {
    setOpen(!isOpen());
    if (isOpen()) panel.querySelector('button, select')?.focus();
  });
  // Any press outside the menu closes it; a choice inside it keeps it open for the next one.
  document.addEventListener('pointerdown', (e) => {
    if (isOpen() && !panel.contains(e.target) && !button.contains(e.target)) setOpen(false);
  });
  panel.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && isOpen()) {
      e.stopPropagation();
      setOpen(false);
      button.focus();
    }
  });
  // Reloading from the menu is a final choice.
  $('#reload-btn')?.addEventListener('click', () => setOpen(false));
}
