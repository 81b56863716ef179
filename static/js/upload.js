// Uploads into the folder on screen: files dropped onto the page or chosen with the toolbar
// button, each sent on its own so that each has its own progress bar and its own result.
import { h } from './dom.js';
import { library } from './library.js';
import { keepToastsAbove, reachFromBottom, toast } from './ui.js';

// Two at a time keep the line busy without one large file holding up every small one.
const PARALLEL = 2;

const queue = [];
let running = 0;
let panel = null;
let list = null;
let heading = null;
let closeBtn = null;
let releaseFoot = null;
// Where the panel spans the screen's width (fileops.css).
const narrow = window.matchMedia('(max-width: 760px)');
let picker = null;
let lastSaved = null;

function formatSize(n) {
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i += 1;
  }
  return `${v.toFixed(1)} ${units[i]}`;
}

function ensurePanel() {
  if (panel) return;
  heading = h('h2', { class: 'upload-title' });
  closeBtn = h('button', {
    type: 'button', class: 'icon-btn', 'aria-label': 'アップロードの一覧を閉じる', onclick: closePanel,
  }, '×');
  list = h('ul', { class: 'upload-list' });
  panel = h('section', { class: 'upload-panel', 'aria-label': 'アップロード', 'aria-live': 'polite' },
    h('header', { class: 'upload-head' }, heading, closeBtn),
    list);
  document.body.append(panel);
  // On a phone the panel spans the foot of the screen, where the messages rise: they go above it.
  // On a wide screen it keeps to the left, clear of them.
  releaseFoot = keepToastsAbove([panel], () => (narrow.matches ? reachFromBottom(panel) : 0));
}

function closePanel() {
  // Files still going up keep their entries; finished ones are cleared.
  for (let i = queue.length - 1; i >= 0; i -= 1) {
    if (queue[i].state === 'done' || queue[i].state === 'error') {
      queue[i].row.remove();
      queue.splice(i, 1);
    }
  }
  if (!queue.length && panel) {
    panel.remove();
    releaseFoot();
    panel = null;
  }
}

function updateHeading() {
  const done = queue.filter((q) => q.state === 'done').length;
  const failed = queue.filter((q) => q.state === 'error').length;
  const busy = queue.length - done - failed;
  heading.textContent = busy
    ? `アップロード中（${done + failed}/${queue.length}）`
    : `アップロード完了（成功 ${done} 件${failed ? `・失敗 ${failed} 件` : ''}）`;
  closeBtn.hidden = busy > 0;
}

function setState(item, state, text) {
  item.state = state;
  item.row.dataset.state = state;
  item.status.textContent = text;
  updateHeading();
}

// The first failure text of an answer, without the file name the server puts in front.
function failureText(item, data, status) {
  const raw = data?.errors?.[0] || data?.error || `アップロードできませんでした（${status}）`;
  const prefix = `${item.file.name}: `;
  return raw.startsWith(prefix) ? raw.slice(prefix.length) : raw;
}

function send(item) {
  return new Promise((resolve) => {
    const { rootIdx, folder, allowAll } = item.target;
    const params = new URLSearchParams({ root_idx: String(rootIdx), folder });
    if (allowAll) params.set('allow_all', 'true');
    const form = new FormData();
    form.append('files', item.file, item.file.name);
    const xhr = new XMLHttpRequest();
    xhr.open('POST', `/api/upload?${params}`);
    xhr.responseType = 'text';
    xhr.upload.addEventListener('progress', (e) => {
      if (!e.lengthComputable) return;
      const pct = Math.min(100, Math.round((e.loaded / e.total) * 100));
      item.bar.value = pct;
      item.status.textContent = `${pct}%`;
    });
    xhr.addEventListener('load', () => {
      if (xhr.status === 401 && xhr.getResponseHeader('X-Vuzel-Auth-Status') === 'session_expired') {
        window.location.assign('/login');
        return resolve();
      }
      let data = null;
      try {
        data = JSON.parse(xhr.responseText);
      } catch {
        data = null;
      }
      const saved = xhr.status === 200 ? data?.uploaded?.[0] : null;
      if (saved) {
        item.bar.value = 100;
        lastSaved = { target: item.target, rel: saved.rel_path };
        setState(item, 'done', saved.renamed
          ? `「${saved.saved_name}」として保存しました（同じ名前があったため）`
          : '保存しました');
      } else {
        setState(item, 'error', failureText(item, data, xhr.status));
      }
      resolve();
    });
    const failed = (text) => () => {
      setState(item, 'error', text);
      resolve();
    };
    xhr.addEventListener('error', failed('サーバーに接続できません。'));
    xhr.addEventListener('abort', failed('中止しました。'));
    setState(item, 'uploading', '0%');
    xhr.send(form);
  });
}

async function pump() {
  while (running < PARALLEL) {
    const next = queue.find((q) => q.state === 'waiting');
    if (!next) break;
    running += 1;
    next.state = 'starting';
    send(next).finally(() => {
      running -= 1;
      pump();
    });
  }
  if (running === 0 && !queue.some((q) => q.state === 'waiting' || q.state === 'starting')) {
    finished();
  }
}

// Once the queue runs dry: the folder is shown anew and one line sums up what happened since the
// last summary.
async function finished() {
  const fresh = queue.filter((q) => !q.reported && (q.state === 'done' || q.state === 'error'));
  if (!fresh.length) return;
  for (const q of fresh) q.reported = true;
  const done = fresh.filter((q) => q.state === 'done').length;
  const failed = fresh.length - done;
  const here = lastSaved && lastSaved.target.rootIdx === library.state.rootIdx
    && lastSaved.target.folder === library.state.folder;
  if (done) await library.refresh(here ? { focusRel: lastSaved.rel } : {});
  if (failed) {
    toast(`${failed} 件のファイルをアップロードできませんでした`, { kind: 'error' });
  } else {
    toast(`${done} 件のファイルをアップロードしました`, { kind: 'success' });
  }
}

// Queues files for the folder on screen now; the view decides whether any file type is taken.
export function uploadFiles(files) {
  const list0 = Array.from(files || []);
  if (!list0.length) return;
  ensurePanel();
  const target = {
    rootIdx: library.state.rootIdx,
    folder: library.state.folder,
    allowAll: library.state.view === 'table',
  };
  for (const file of list0) {
    const bar = h('progress', { class: 'upload-bar', max: 100, value: 0 });
    const status = h('span', { class: 'upload-status' }, '待機中');
    const row = h('li', { class: 'upload-item', dataset: { state: 'waiting' } },
      h('div', { class: 'upload-line' },
        h('span', { class: 'upload-name', title: file.name }, file.name),
        h('span', { class: 'upload-size' }, formatSize(file.size))),
      bar,
      status);
    bar.setAttribute('aria-label', `${file.name} の進み具合`);
    list.append(row);
    queue.push({ file, target, row, bar, status, state: 'waiting' });
  }
  updateHeading();
  pump();
}

export function chooseFiles() {
  picker.value = '';
  picker.click();
}

function hasFiles(e) {
  return Array.from(e.dataTransfer?.types || []).includes('Files');
}

// The drop zone covers the whole page: a drop anywhere goes to the folder on screen.
export function initUpload() {
  picker = h('input', {
    type: 'file', multiple: true, hidden: true, id: 'upload-input',
    onchange: () => uploadFiles(picker.files),
  });
  document.body.append(picker);

  const overlay = h('div', { class: 'drop-overlay', hidden: true, 'aria-hidden': 'true' },
    h('div', { class: 'drop-card' },
      h('div', { class: 'drop-icon' }, '⬆'),
      h('p', { class: 'drop-text' }),
      h('p', { class: 'drop-hint' })));
  document.body.append(overlay);
  let depth = 0;
  const show = () => {
    const name = library.state.folder || '（ルート）';
    overlay.querySelector('.drop-text').textContent = `ここにドロップして「${name}」へアップロード`;
    overlay.querySelector('.drop-hint').textContent = library.state.view === 'table'
      ? 'すべての種類のファイルを受け付けます'
      : '画像（PNG・JPEG・GIF・WebP）を受け付けます。一覧表示ではすべてのファイルを受け付けます';
    overlay.hidden = false;
  };
  const hide = () => {
    depth = 0;
    overlay.hidden = true;
  };
  document.addEventListener('dragenter', (e) => {
    if (!hasFiles(e) || !library.configured || document.querySelector('dialog[open]')) return;
    e.preventDefault();
    depth += 1;
    show();
  });
  document.addEventListener('dragover', (e) => {
    if (!hasFiles(e) || overlay.hidden) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('dragleave', (e) => {
    if (!hasFiles(e) || overlay.hidden) return;
    depth -= 1;
    if (depth <= 0) hide();
  });
  document.addEventListener('drop', (e) => {
    if (!hasFiles(e) || overlay.hidden) return;
    e.preventDefault();
    hide();
    uploadFiles(e.dataTransfer.files);
  });
}
