// The editor of the user's own commands, for files and for folders: at most three, each with a
// name, an icon, a colour, (for files) a shortcut key, the command and two switches.
import { aiCommandHelper } from './ai-command.js';
import { h } from './dom.js';
import {
  changed, empty, field, keycap, nextId,
} from './settings-form.js';
import { editableList } from './settings-list.js';

export const MAX_ACTIONS = 3;

// Keys of the image card's own buttons: a custom action with the same key is found first and
// takes the key over.
const BUILTIN_KEYS = {
  i: '画像情報', r: '回転', p: '余白を追加', w: 'WebPに変換', b: '白色化', d: 'ダウンロード', c: 'コピー', del: '削除',
};

const HEX = /^#[0-9a-f]{6}$/i;

function colorPicker(value, onChange, label) {
  const text = h('input', {
    type: 'text', class: 'color-text', value: value || '', placeholder: 'なし', spellcheck: false,
    autocomplete: 'off', 'aria-label': `${label}（空欄で色なし）`,
  });
  const picker = h('input', {
    type: 'color', value: HEX.test(value || '') ? value : '#3b5bdb', 'aria-label': `${label}を選ぶ`,
  });
  picker.addEventListener('input', () => { text.value = picker.value; onChange(picker.value); });
  text.addEventListener('input', () => {
    const v = text.value.trim();
    if (HEX.test(v)) picker.value = v;
    onChange(v);
  });
  const clear = h('button', {
    type: 'button', class: 'icon-btn', title: '色なしにする', 'aria-label': `${label}をなしにする`,
    onclick: () => { text.value = ''; onChange(''); changed(text); },
  }, '×');
  return { el: h('div', { class: 'color-row' }, picker, text, clear), text };
}

function check(label, checked, onChange) {
  const id = nextId('chk');
  return h('div', { class: 'field field-check' },
    h('input', { id, type: 'checkbox', checked: !!checked, onchange: (e) => onChange(e.target.checked) }),
    h('label', { for: id }, label));
}

// config.json leaves empty texts and false switches out (an action saved without a shortcut has
// no "shortcut" key at all): every field the editor reads gets its empty value.
function editable(a) {
  const text = (v) => (typeof v === 'string' ? v : '');
  return {
    ...a,
    name: text(a?.name),
    icon: text(a?.icon),
    color: text(a?.color),
    shortcut: text(a?.shortcut),
    command: text(a?.command),
    confirm: !!a?.confirm,
    reload: !!a?.reload,
  };
}

// kind: 'file' or 'folder'. Returns { el, value() } where value() is the list to send.
export function actionListEditor({ items, kind, placeholders, limitText, emptyText }) {
  const isFile = kind === 'file';
  const list = (Array.isArray(items) ? items : []).map(editable);
  const host = h('div', { class: 'action-editors' });
  const addBtn = h('button', { type: 'button', class: 'btn btn-small', onclick: add }, '＋ 追加');
  const limit = h('span', { class: 'field-hint add-limit' });
  const entries = editableList({
    items: list, host, draw, afterRemove: () => addBtn.focus(),
  });

  function add() {
    if (list.length >= MAX_ACTIONS) return;
    entries.add({ name: '', icon: isFile ? '⚙️' : '📁', color: '', shortcut: '', command: '', confirm: false, reload: false });
    const inputs = host.querySelectorAll('.action-edit:last-child input[type="text"]');
    if (inputs[0]) inputs[0].focus();
  }

  function shortcutWarning(a, i) {
    const key = (a.shortcut || '').trim().toLowerCase();
    if (!key) return '';
    if (BUILTIN_KEYS[key]) return `「${a.shortcut.trim()}」は組み込みの「${BUILTIN_KEYS[key]}」と同じキーです。このアクションが優先されます。`;
    const clash = list.findIndex((b, j) => j !== i && ((b.shortcut || '').trim().toLowerCase() || String(j + 1)) === key);
    if (clash >= 0) return `「${a.shortcut.trim()}」はアクション ${clash + 1} と重なっています。`;
    return '';
  }

  function editor(a, i) {
    const title = () => a.name.trim() || `アクション ${i + 1}`;
    const nameEl = h('strong', {}, title());
    const badge = isFile ? keycap(a.shortcut || String(i + 1)) : null;
    const icon = h('span', { class: 'action-icon', 'aria-hidden': 'true' }, a.icon || '⚙');
    const paint = () => {
      icon.textContent = a.icon || '⚙';
      icon.style.background = a.color || '';
      nameEl.textContent = title();
      if (badge) badge.textContent = a.shortcut.trim() || String(i + 1);
    };
    paint();

    const name = field('名前', { value: a.name, required: true, maxlength: 60, placeholder: isFile ? '例: 縮小して保存' : '例: ZIPにまとめる' });
    name.input.addEventListener('input', () => { a.name = name.input.value; paint(); });
    const iconField = field('アイコン', { value: a.icon, maxlength: 8, className: 'field-icon', hint: '絵文字1つ' });
    iconField.input.addEventListener('input', () => { a.icon = iconField.input.value; paint(); });
    const color = colorPicker(a.color, (v) => { a.color = v; paint(); }, 'ボタンの色');
    const colorId = nextId('clr');
    color.text.id = colorId;
    const colorRow = h('div', { class: 'field field-color' }, h('label', { for: colorId }, 'ボタンの色'), color.el);

    let shortcutRow = null;
    if (isFile) {
      const sc = field('ショートカット', {
        value: a.shortcut || '', maxlength: 3, className: 'field-key', placeholder: String(i + 1),
        hint: `空欄なら ${i + 1}`,
      });
      const warn = h('small', { class: 'field-warn', 'aria-live': 'polite' }, shortcutWarning(a, i));
      sc.input.addEventListener('input', () => { a.shortcut = sc.input.value; paint(); warn.textContent = shortcutWarning(a, i); });
      sc.row.append(warn);
      shortcutRow = sc.row;
    }

    const command = field('コマンド', {
      value: a.command, multiline: true, required: true, className: 'field-command mono',
      placeholder: isFile ? 'magick "{file}" -resize 50% "{dir}/{basename}_small{ext}"' : 'zip -r "{parent}/{name}.zip" .',
      hint: placeholders,
    });
    command.input.addEventListener('input', () => { a.command = command.input.value; });

    return h('li', { class: 'action-edit' },
      h('div', { class: 'action-edit-head' },
        icon,
        h('div', { class: 'action-name' }, nameEl, badge),
        entries.tools(i, title())),
      h('div', { class: 'action-edit-grid' }, name.row, iconField.row, colorRow, shortcutRow),
      command.row,
      aiCommandHelper({ kind, input: command.input, onCommand: (v) => { a.command = v; } }),
      h('div', { class: 'action-edit-checks' },
        check('実行前に確認する', a.confirm, (v) => { a.confirm = v; }),
        check('実行後に一覧を再読み込みする', a.reload, (v) => { a.reload = v; })));
  }

  function draw() {
    host.replaceChildren(list.length
      ? h('ol', { class: 'action-edit-list' }, list.map(editor))
      : empty(emptyText));
    const full = list.length >= MAX_ACTIONS;
    addBtn.disabled = full;
    limit.textContent = full ? limitText : `${list.length} / ${MAX_ACTIONS}`;
  }
  draw();

  return {
    el: h('div', {}, host, h('div', { class: 'add-row' }, addBtn, limit)),
    // The first problem to fix before sending, or ''.
    problem() {
      if (list.length > MAX_ACTIONS) return limitText;
      const i = list.findIndex((a) => !a.name.trim() || !a.command.trim());
      return i >= 0 ? `アクション ${i + 1}: 名前とコマンドは必須です` : '';
    },
    value() {
      return list.map((a) => {
        const out = {
          name: a.name.trim(), icon: (a.icon || '').trim(), color: (a.color || '').trim(), command: a.command,
          confirm: !!a.confirm, reload: !!a.reload,
        };
        if (isFile) out.shortcut = (a.shortcut || '').trim();
        return out;
      });
    },
  };
}
