// The folder picker of the settings page. It walks the server's own file system, not the
// browser's, because the folders it returns are opened by the server.
import { api } from './api.js';
import { h } from './dom.js';
import { openModal } from './ui.js';
import { nextId } from './settings-form.js';

// Windows paths come back with backslashes; everything else uses slashes.
function joinPath(dir, name) {
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  return dir.endsWith(sep) ? `${dir}${name}` : `${dir}${sep}${name}`;
}

// Resolves with the chosen folder's path, or null when the dialog is dismissed. Starts at the
// server user's home folder unless `start` names another one.
export function pickDirectory({ title = 'フォルダを選択', okLabel = 'このフォルダを選択', start = '' } = {}) {
  let current = '';
  let parent = '';
  let showHidden = false;
  let seq = 0;

  const pathInput = h('input', {
    type: 'text', class: 'browse-path', spellcheck: false, autocomplete: 'off',
    'aria-label': '表示中のフォルダ（パスを入力して Enter で移動）',
  });
  const upBtn = h('button', {
    // Not the path field: on a phone that would open the keyboard at once.
    type: 'button', class: 'btn btn-small btn-ghost browse-up', autofocus: true, onclick: () => go(parent, true),
  }, '↑ 上の階層へ');
  const homeBtn = h('button', {
    type: 'button', class: 'btn btn-small btn-ghost', onclick: () => go('', true),
  }, '⌂ ホーム');
  const hiddenId = nextId('hidden');
  const hiddenBox = h('input', {
    id: hiddenId,
    type: 'checkbox',
    onchange: () => { showHidden = hiddenBox.checked; go(current, false); },
  });
  const list = h('ul', { class: 'browse-list', 'aria-label': 'サブフォルダ' });
  const error = h('p', { class: 'form-error', role: 'alert' });

  pathInput.addEventListener('keydown', (e) => {
    // Enter moves to the typed folder instead of choosing the one shown.
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      const typed = pathInput.value.trim();
      if (typed) go(typed, true);
    }
  });

  // Up and down walk the list; Backspace goes one level up, as in a file manager.
  list.addEventListener('keydown', (e) => {
    const items = Array.from(list.querySelectorAll('.browse-item'));
    const i = items.indexOf(document.activeElement);
    if (i < 0) return;
    let next = null;
    if (e.key === 'ArrowDown') next = items[Math.min(items.length - 1, i + 1)];
    else if (e.key === 'ArrowUp') next = items[Math.max(0, i - 1)];
    else if (e.key === 'Home') next = items[0];
    else if (e.key === 'End') next = items[items.length - 1];
    else if (e.key === 'Backspace' && parent !== current) {
      e.preventDefault();
      go(parent, true);
      return;
    }
    if (next) {
      e.preventDefault();
      next.focus();
    }
  });

  async function go(path, moveFocus) {
    const mine = ++seq;
    error.textContent = '';
    list.setAttribute('aria-busy', 'true');
    try {
      const r = await api.json('/api/browse', { query: { path, show_hidden: showHidden ? '1' : '0' } });
      if (mine !== seq) return true;
      current = r.current;
      parent = r.parent;
      pathInput.value = current;
      upBtn.disabled = parent === current;
      const dirs = r.directories || [];
      list.replaceChildren(...(dirs.length
        ? dirs.map((name) => h('li', {}, h('button', {
          type: 'button',
          class: 'browse-item',
          title: joinPath(current, name),
          onclick: () => go(joinPath(current, name), true),
        }, h('span', { class: 'browse-icon', 'aria-hidden': 'true' }, '📁'), h('span', { class: 'browse-name' }, name))))
        : [h('li', { class: 'browse-empty' }, 'サブフォルダはありません')]));
      list.scrollTop = 0;
      if (moveFocus) (list.querySelector('.browse-item') || pathInput).focus();
      return true;
    } catch (err) {
      if (mine !== seq) return true;
      error.textContent = err.message;
      pathInput.value = current;
      return false;
    } finally {
      if (mine === seq) list.removeAttribute('aria-busy');
    }
  }

  const body = h('div', { class: 'browse' },
    h('div', { class: 'browse-bar' }, pathInput),
    h('div', { class: 'browse-tools' },
      upBtn, homeBtn,
      h('span', { class: 'browse-hidden' }, hiddenBox, h('label', { for: hiddenId }, '隠しフォルダを表示'))),
    error,
    list,
    h('p', { class: 'field-hint' }, 'フォルダを開いてから「', okLabel, '」を押します。'));

  const { result } = openModal({
    title,
    body,
    size: 'md',
    className: 'browse-dialog',
    actions: [
      { label: 'キャンセル', value: null, kind: 'ghost' },
      { label: okLabel, value: 'ok', kind: 'primary', submit: true },
    ],
    onAction: (v) => v !== 'ok' || current !== '',
  });
  go(start, false).then((ok) => { if (!ok && start) go('', false); });
  return result.then((v) => (v === 'ok' ? current : null));
}
