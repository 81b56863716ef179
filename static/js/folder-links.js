// Links between folders of the library: the address of a folder, the breadcrumb of the folder on
// screen and the chips of its subfolders. Without `go` (which opens a folder) they are plain links,
// which the library follows once it has started.
import { h, baseName } from './dom.js';

export function parentOf(folder) {
  const i = folder.lastIndexOf('/');
  return i < 0 ? '' : folder.slice(0, i);
}

// The page address of a folder: the location's fragment names it.
export function hashFor(rootIdx, folder) {
  const params = new URLSearchParams();
  params.set('r', String(rootIdx));
  if (folder) params.set('f', folder);
  return `#${params.toString()}`;
}

const link = (rootIdx, target, go, attrs, ...children) => h('a', {
  href: hashFor(rootIdx, target),
  onclick: go && ((e) => { e.preventDefault(); go(target); }),
  ...attrs,
}, ...children);

// The breadcrumb in `nav`: the root (named after its directory `rootDir`), then each folder down to
// the current one.
export function renderCrumbs(nav, { rootIdx, rootDir, folder, go = null }) {
  const parts = folder ? folder.split('/') : [];
  const crumb = (label, target, current, extra = {}) => h('li', {}, current
    ? h('span', { class: 'crumb current', 'aria-current': 'page', ...extra }, label)
    : link(rootIdx, target, go, { class: 'crumb', ...extra }, label));
  const items = [crumb(h('span', {}, h('span', { class: 'crumb-home', 'aria-hidden': 'true' }, '⌂'),
    ` ${baseName(rootDir) || 'ルート'}`), '', parts.length === 0, { title: rootDir })];
  parts.forEach((p, i) => {
    items.push(crumb(p, parts.slice(0, i + 1).join('/'), i === parts.length - 1));
  });
  nav.querySelector('ol').replaceChildren(...items);
}

// Shows the way up (below the root) and a chip for each subfolder in `box`.
export function renderSubfolders(box, { rootIdx, current, names, go = null }) {
  const chip = (target, attrs, ...children) => link(rootIdx, target, go, attrs, ...children);
  const chips = [];
  if (current) {
    chips.push(chip(parentOf(current), { class: 'chip chip-up', title: '上の階層へ' },
      h('span', { 'aria-hidden': 'true' }, '↰'), ' 上へ'));
  }
  for (const name of names) {
    const target = current ? `${current}/${name}` : name;
    chips.push(chip(target, { class: 'chip chip-folder', dataset: { folder: target } },
      h('span', { class: 'chip-icon', 'aria-hidden': 'true' }, '📁'), ` ${name}`));
  }
  box.replaceChildren(...chips);
  box.hidden = chips.length === 0;
}
