// Running the user's own commands on a file (the grid, the viewer) or on a folder (the folder
// menu): the form for typed values, the confirmation, the request, and the command's output.
import { api } from './api.js';
import { h } from './dom.js';
import {
  confirmDialog, formDialog, openModal, toast, toastError, withButtonBusy,
} from './ui.js';

const INPUT_RE = /\{input(?::([^}]+))?\}/g;

// After this long a running command gets a notice with a button that stops it.
const RUNNING_NOTICE_MS = 1200;

// The input fields a command asks for: {input}, {input:label}, {input:label|default} and
// {input:label|a|b|c} (choices). Each field is sent under the placeholder's whole text.
export function inputFields(command) {
  const fields = [];
  const seen = new Set();
  for (const m of String(command).matchAll(INPUT_RE)) {
    const whole = m[0];
    if (seen.has(whole)) continue;
    seen.add(whole);
    const parts = (m[1] ?? '').split('|');
    const label = parts[0].trim() || 'パラメータ';
    const choices = parts.slice(1).map((p) => p.trim()).filter((p) => p !== '');
    fields.push({
      name: whole,
      label,
      type: choices.length > 1 ? 'select' : 'text',
      options: choices,
      value: choices[0] ?? '',
    });
  }
  return fields;
}

function countLines(text) {
  if (!text) return 0;
  let n = 1;
  for (let i = text.indexOf('\n'); i >= 0 && i < text.length - 1; i = text.indexOf('\n', i + 1)) n += 1;
  return n;
}

function formatChars(n) {
  return n >= 10000 ? `${(n / 1000).toFixed(n >= 100000 ? 0 : 1)}k 文字` : `${n} 文字`;
}

// A command's output: monospace, wrapped, scrolling inside the dialog however long it is, with
// its size and a copy button. A failure opens at the end, where the error usually is.
export function outputDialog({ title, message = '', output, failed = false }) {
  const pre = h('pre', { class: 'output-block action-output', tabindex: '0' }, output);
  const lines = countLines(output);
  const copyBtn = h('button', { type: 'button', class: 'btn btn-small btn-ghost' }, 'コピー');
  copyBtn.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(output);
      toast('出力をコピーしました', { kind: 'success' });
    } catch {
      toast('この接続ではクリップボードを使えません（HTTPS か localhost での接続が必要です）。', { kind: 'error' });
    }
  });
  const body = h('div', { class: `action-output-body${failed ? ' is-failed' : ''}` },
    message && h('p', { class: 'confirm-message action-output-message', role: failed ? 'alert' : null }, message),
    h('div', { class: 'action-output-meta' },
      h('span', {}, `${lines} 行 · ${formatChars(output.length)}`),
      copyBtn),
    pre);
  const modal = openModal({
    title,
    body,
    size: 'lg',
    className: 'action-output-dialog',
    actions: [{ label: '閉じる', value: true, kind: 'primary', submit: true }],
  });
  if (failed) pre.scrollTop = pre.scrollHeight;
  return modal.result;
}

async function askValues(action, name, targetLabel) {
  const fields = inputFields(action.command || '');
  if (fields.length) {
    const values = await formDialog({
      title: `${action.icon ? `${action.icon} ` : ''}${name}`,
      intro: `「${targetLabel}」に実行します。値を入力してください。`,
      fields,
      okLabel: '実行',
      validate: (v) => (Object.values(v).some((x) => x.trim() === '') ? '値を入力してください。' : ''),
    });
    return values ? { params: values } : null;
  }
  if (action.confirm) {
    const ok = await confirmDialog({
      title: 'アクションの実行',
      message: `「${targetLabel}」に「${name}」を実行しますか？`,
      okLabel: '実行',
    });
    if (!ok) return null;
  }
  return { params: {} };
}

// Runs action `index` of the file or folder list on `rel`. Resolves with the server's answer,
// or null when the user backed out, the command failed or it was stopped.
// kind: "file" or "folder"; targetLabel: the name shown in the dialogs.
export async function runAction({
  kind, action, index, rel, rootIdx, button = null, targetLabel,
}) {
  const name = action.name || `アクション ${index + 1}`;
  const asked = await askValues(action, name, targetLabel);
  if (!asked) return null;
  const controller = new AbortController();
  let closeNotice = null;
  const noticeTimer = setTimeout(() => {
    closeNotice = toast(`「${name}」を実行しています…`, {
      duration: 0,
      action: { label: '中止', onClick: () => controller.abort() },
    });
  }, RUNNING_NOTICE_MS);
  const path = kind === 'folder' ? '/api/folder-actions/execute' : '/api/actions/execute';
  const body = {
    action_index: index, root_idx: rootIdx, params: asked.params,
    [kind === 'folder' ? 'folder' : 'file']: rel,
  };
  return withButtonBusy(button, async () => {
    try {
      // Stopping closes the request; the server ends the command with it.
      const res = await api.post(path, body, { signal: controller.signal });
      const output = String(res?.output ?? '');
      if (output.trim()) {
        outputDialog({ title: `「${name}」の出力`, message: `「${targetLabel}」に実行しました。`, output });
      } else {
        toast(`「${name}」を実行しました`, { kind: 'success' });
      }
      return res;
    } catch (err) {
      if (err?.name === 'AbortError') {
        toast(`「${name}」を中止しました`);
      } else if (typeof err?.data?.output === 'string' && err.data.output.trim()) {
        outputDialog({
          title: `「${name}」を実行できませんでした`, message: err.message, output: err.data.output, failed: true,
        });
      } else {
        toastError(err);
      }
      return null;
    } finally {
      clearTimeout(noticeTimer);
      closeNotice?.();
    }
  });
}
