// Links between folders of the library: the address of a folder and the chips of a folder's
// subfolders above the grid.
import { h } from './dom.js';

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

// Shows the way up (below the root) and a chip for each subfolder in `box`. `go` opens a folder;
// without it the chips are plain links, which the library follows once it has started.
export function renderSubfolders(box, { rootIdx, current, names, go = null }) {
  const chip = (target, attrs, ...children) => h('a', {
    href: hashFor(rootIdx, target),
    onclick: go && ((e) => { e.preventDefault(); go(target); }),
    ...attrs,
  }, ...children);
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
