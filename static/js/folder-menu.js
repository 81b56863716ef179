// The menu of the folder on screen, opened from a button beside the breadcrumb: one menu for
// everything done to a folder. Features add their entries as sections; the button shows only
// when some section has entries.
import { h, $, baseName } from './dom.js';
import { pushKeyLayer } from './keys.js';

const sections = [];
let refreshButton = () => {};

// build(target) returns { title, items: [{ icon, label, title, onSelect(target), disabled,
// danger }] } or null; target: { rootIdx, folder, name }. A disabled entry is shown, with its
// title saying why.
export function addFolderMenuSection(build) {
  sections.push(build);
  refreshButton();
}

function built(target) {
  return sections.map((build) => build(target)).filter((s) => s && s.items?.length);
}

// The menu's button is the page's own, beside the breadcrumb from the first screen on.
export function setUpFolderMenu(library) {
  const button = $('#folder-tools .folder-menu-btn');
  if (!button) return;

  const target = () => {
    const { rootIdx, folder } = library.state;
    return {
      rootIdx, folder, name: folder ? baseName(folder) : baseName(library.rootDirs[rootIdx] || ''),
    };
  };
  refreshButton = () => { button.hidden = built(target()).length === 0; };
  refreshButton();
  library.onChange(refreshButton);

  let menu = null;
  let popKeys = null;

  function close({ focus = true } = {}) {
    if (!menu) return;
    menu.remove();
    menu = null;
    popKeys?.();
    popKeys = null;
    button.setAttribute('aria-expanded', 'false');
    document.removeEventListener('pointerdown', onOutside, true);
    window.removeEventListener('resize', onResize);
    if (focus) button.focus();
  }
  function onOutside(e) {
    if (menu && !menu.contains(e.target) && !button.contains(e.target)) close({ focus: false });
  }
  function onResize() { close({ focus: false }); }

  function place() {
    const r = button.getBoundingClientRect();
    const width = menu.offsetWidth;
    const left = Math.max(8, Math.min(r.left, window.innerWidth - width - 8));
    menu.style.left = `${left}px`;
    menu.style.top = `${r.bottom + 6}px`;
  }

  function open() {
    const t = target();
    const items = [];
    const groups = built(t).map((s) => h('div', { class: 'menu-section', role: 'group', 'aria-label': s.title },
      h('div', { class: 'menu-title', 'aria-hidden': 'true' }, s.title),
      s.items.map((item) => {
        const el = h('button', {
          type: 'button',
          role: 'menuitem',
          class: `menu-item${item.danger ? ' danger' : ''}`,
          title: item.title || null,
          disabled: item.disabled || null,
          onclick: () => {
            close({ focus: false });
            item.onSelect(t);
          },
        }, h('span', { class: 'menu-icon', 'aria-hidden': 'true' }, item.icon || '•'),
        h('span', { class: 'menu-label' }, item.label));
        if (!item.disabled) items.push(el);
        return el;
      })));
    menu = h('div', { class: 'folder-menu', role: 'menu', 'aria-label': `「${t.name}」の操作` },
      h('div', { class: 'menu-head' }, h('span', { 'aria-hidden': 'true' }, '📂 '), t.name),
      groups);
    document.body.append(menu);
    place();
    button.setAttribute('aria-expanded', 'true');
    document.addEventListener('pointerdown', onOutside, true);
    window.addEventListener('resize', onResize);
    popKeys = pushKeyLayer((e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
        return;
      }
      const step = { ArrowDown: 1, ArrowUp: -1 }[e.key];
      if (step) {
        e.preventDefault();
        const i = items.indexOf(document.activeElement);
        items[(i + step + items.length) % items.length]?.focus();
      }
    });
    items[0]?.focus();
  }

  button.addEventListener('click', () => (menu ? close() : open()));
}
