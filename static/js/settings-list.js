// The editable, ordered lists of the settings tabs (root folders, file and folder actions, AI
// providers, PATH folders): each entry's up, down and remove buttons, and what every edit does
// next: the list drawn again, the tab marked as having unsaved changes, the keyboard focus kept
// where the user works.
import { h } from './dom.js';
import { changed } from './settings-form.js';

// Up, down and remove buttons of one row. Moving keeps the keyboard focus on the moved row's
// button, so that pressing it again keeps moving the same row.
function rowTools({ index, count, name, onMove, onRemove, removeLabel = '削除' }) {
  const move = (dir, glyph, label) => h('button', {
    type: 'button',
    class: 'icon-btn row-move',
    'aria-label': `「${name}」を${label}`,
    title: label,
    disabled: dir < 0 ? index === 0 : index === count - 1,
    dataset: { move: dir < 0 ? 'up' : 'down', index: String(index) },
    onclick: () => onMove(index, index + dir),
  }, glyph);
  return h('div', { class: 'row-tools' },
    move(-1, '↑', '上へ移動'),
    move(1, '↓', '下へ移動'),
    h('button', {
      type: 'button',
      class: 'btn btn-small btn-ghost row-remove',
      'aria-label': `「${name}」を${removeLabel}`,
      onclick: () => onRemove(index),
    }, removeLabel));
}

// After a list was drawn again, puts the focus back where the keyboard user left it.
function refocusMove(list, index, dir) {
  const want = list.querySelector(`[data-move="${dir}"][data-index="${index}"]`);
  const other = list.querySelector(`[data-move="${dir === 'up' ? 'down' : 'up'}"][data-index="${index}"]`);
  const target = want && !want.disabled ? want : other;
  if (target && !target.disabled) target.focus();
}

function moveItem(list, from, to) {
  if (to < 0 || to >= list.length) return false;
  const [item] = list.splice(from, 1);
  list.splice(to, 0, item);
  return true;
}

// items: the array edited in place; host: the element `draw` fills with the list; afterRemove:
// where the focus goes once an entry is gone (its buttons went with it).
export function editableList({ items, host, draw, afterRemove = () => {} }) {
  function edited() {
    draw();
    changed(host);
  }
  return {
    // The up, down and remove buttons of entry `index`, named after `name`.
    tools(index, name, removeLabel) {
      return rowTools({
        index,
        count: items.length,
        name,
        removeLabel,
        onMove: (from, to) => {
          if (!moveItem(items, from, to)) return;
          edited();
          refocusMove(host, to, to < from ? 'up' : 'down');
        },
        onRemove: (at) => {
          items.splice(at, 1);
          edited();
          afterRemove();
        },
      });
    },
    add(item) {
      items.push(item);
      edited();
    },
    // Any other edit of the list.
    edited,
  };
}
