// Video and playlist downloads into the folder on screen: the dialog on the folder menu (offered
// only when the settings enable it) and the jobs panel, which polls running jobs and shows their
// progress, the current entry, the pause before the next one, failures and the saved files.
import { api } from './api.js';
import { h, readJsonBlock } from './dom.js';
import { checkField, segmented } from './form-controls.js';
import { addFolderMenuSection } from './folder-menu.js';
import {
  keepToastsAbove, openModal, toast, toastError,
} from './ui.js';

const POLL_MS = 1000;

const STATUS_LABELS = {
  running: '実行中', completed: '完了', failed: '失敗', canceled: 'キャンセル',
};

const INTERVALS = [
  ['slow', 'ゆっくり（30〜90秒）'],
  ['normal', 'ふつう（15〜30秒）'],
  ['very_slow', 'とてもゆっくり（60〜180秒）'],
  ['custom', 'カスタム'],
];

let lib = null;
let panel = null;
let list = null;
let countEl = null;
let timer = null;
let ticker = null;
const jobs = new Map(); // id -> last snapshot
const cards = new Map(); // id -> { el, parts }
const finishedSeen = new Set();

function numberInput(label, { value = '', min = 0, max, placeholder = '' } = {}) {
  const id = `dl-${Math.random().toString(36).slice(2)}`;
  const input = h('input', {
    id, type: 'number', inputmode: 'numeric', min, max, step: 1, value, placeholder, class: 'num',
  });
  return { input, row: h('div', { class: 'field dl-num' }, h('label', { for: id }, label), input) };
}

// An empty number box is "absent"; anything else must be a whole number.
function optionalInt(input) {
  const text = input.value.trim();
  if (!text) return null;
  const n = Number(text);
  return Number.isInteger(n) ? n : Number.NaN;
}

function openDownloadDialog(target) {
  const urlId = `dl-url-${Math.random().toString(36).slice(2)}`;
  const url = h('input', {
    id: urlId, type: 'url', inputmode: 'url', autocomplete: 'off', spellcheck: false,
    placeholder: 'https://…', autofocus: '', class: 'dl-url',
  });
  const audio = checkField('音声のみ（MP3 に変換）', false);
  const playlist = checkField('再生リストとしてダウンロード', false,
    '再生リストの動画を1本ずつ順にダウンロードします。');

  let rangeMode = 'all';
  const start = numberInput('開始', { min: 1, placeholder: '1' });
  const end = numberInput('終了', { min: 1, placeholder: '最後まで' });
  const itemsId = `dl-items-${Math.random().toString(36).slice(2)}`;
  const items = h('input', {
    id: itemsId, type: 'text', autocomplete: 'off', spellcheck: false, placeholder: '例: 1,3,10-50',
  });
  const rangeBox = h('div', { class: 'dl-inline', hidden: true }, start.row, end.row);
  const itemsBox = h('div', { class: 'field', hidden: true },
    h('label', { for: itemsId }, '取得するインデックス'), items,
    h('small', { class: 'field-hint' }, 'カンマ区切りで番号や範囲を指定します。'));
  const rangeSeg = segmented('取得範囲', [['all', 'すべて'], ['range', '範囲'], ['custom', '個別指定']], rangeMode, (v) => {
    rangeMode = v;
    rangeBox.hidden = v !== 'range';
    itemsBox.hidden = v !== 'custom';
  });

  let interval = 'slow';
  const minSec = numberInput('最小（秒）', { min: 0, max: 3600, value: '10' });
  const maxSec = numberInput('最大（秒）', { min: 0, max: 3600, value: '30' });
  const customBox = h('div', { class: 'dl-inline', hidden: true }, minSec.row, maxSec.row);
  const intervalSelect = h('select', { class: 'select', 'aria-label': '次の動画までの待機' },
    INTERVALS.map(([v, label]) => h('option', { value: v, selected: v === interval }, label)));
  intervalSelect.addEventListener('change', () => {
    interval = intervalSelect.value;
    customBox.hidden = interval !== 'custom';
  });
  const prefix = checkField('ファイル名の先頭に番号を付ける（例: 007_タイトル）', true);
  const skip = checkField('保存済みの動画はスキップする', true,
    'ファイル名の [動画ID] で判定します。');

  const playlistBox = h('fieldset', { class: 'dl-playlist', hidden: true },
    h('legend', {}, '再生リストの設定'),
    h('div', { class: 'field' }, h('span', { class: 'field-label' }, '取得範囲'), rangeSeg.el),
    rangeBox, itemsBox,
    h('div', { class: 'field' }, h('span', { class: 'field-label' }, '次の動画までの待機'), intervalSelect,
      h('small', { class: 'field-hint' }, '短い間隔で続けて取得すると、サイト側の制限を受けることがあります。')),
    customBox, prefix.row, skip.row);
  playlist.input.addEventListener('change', () => { playlistBox.hidden = !playlist.input.checked; });

  const error = h('p', { class: 'form-error', role: 'alert' });
  url.addEventListener('input', () => { error.textContent = ''; });
  const body = h('div', { class: 'form-body dl-form' },
    h('p', { class: 'form-intro' }, `「${target.name || 'ルート'}」に保存します。`),
    h('div', { class: 'field' }, h('label', { for: urlId }, '動画または再生リストの URL'), url),
    audio.row, playlist.row, playlistBox, error);

  function request() {
    const req = {
      root_idx: target.rootIdx, folder: target.folder, url: url.value.trim(), audio_only: audio.input.checked,
    };
    if (!playlist.input.checked) return req;
    Object.assign(req, {
      playlist_mode: true,
      playlist_range_mode: rangeMode,
      interval_preset: interval,
      include_index_prefix: prefix.input.checked,
      skip_existing: skip.input.checked,
    });
    const numbers = [];
    if (rangeMode === 'range') numbers.push(['playlist_start', start.input], ['playlist_end', end.input]);
    if (rangeMode === 'custom') req.playlist_items = items.value.trim();
    if (interval === 'custom') numbers.push(['interval_min_sec', minSec.input], ['interval_max_sec', maxSec.input]);
    for (const [key, input] of numbers) {
      const n = optionalInt(input);
      if (Number.isNaN(n)) throw new Error('数値は整数で入力してください。');
      if (n !== null) req[key] = n;
    }
    return req;
  }

  const { result } = openModal({
    title: '動画をダウンロード',
    body,
    className: 'dl-dialog',
    actions: [
      { label: 'キャンセル', value: null, kind: 'ghost' },
      { label: 'ダウンロード開始', value: 'start', kind: 'primary', submit: true },
    ],
    onAction: async (value) => {
      if (value !== 'start') return true;
      error.textContent = '';
      if (!url.value.trim()) {
        error.textContent = '動画 URL を入力してください';
        url.focus();
        return false;
      }
      try {
        const res = await api.post('/api/tool-actions/video-download/start', request());
        toast(playlist.input.checked ? '再生リストのダウンロードを開始しました' : 'ダウンロードを開始しました',
          { kind: 'success' });
        showPanel();
        poll(res.job_id);
        return true;
      } catch (err) {
        error.textContent = err.message;
        return false;
      }
    },
  });
  return result;
}

// ---- jobs panel ----

function ensurePanel() {
  if (panel) return;
  countEl = h('span', { class: 'dl-count' });
  list = h('ul', { class: 'dl-list', 'aria-live': 'polite' });
  const collapse = h('button', {
    type: 'button', class: 'icon-btn dl-collapse', 'aria-expanded': 'true', title: '折りたたむ',
    onclick: () => {
      const open = panel.classList.toggle('collapsed');
      collapse.setAttribute('aria-expanded', String(!open));
      collapse.title = open ? '開く' : '折りたたむ';
    },
  }, '▾');
  const close = h('button', {
    type: 'button', class: 'icon-btn', 'aria-label': 'ダウンロード一覧を閉じる', title: '閉じる',
    onclick: () => { panel.hidden = true; },
  }, '×');
  panel = h('section', { class: 'dl-panel', 'aria-label': 'ダウンロード', hidden: true },
    h('header', { class: 'dl-head' },
      h('span', { class: 'dl-title' }, h('span', { 'aria-hidden': 'true' }, '⬇️ '), 'ダウンロード', countEl),
      collapse, close),
    list);
  document.body.append(panel);
  // Toasts rise above the panel instead of covering it.
  keepToastsAbove([panel]);
}

function showPanel() {
  ensurePanel();
  panel.hidden = false;
  panel.classList.remove('collapsed');
}

const pad2 = (n) => String(n).padStart(2, '0');

function secondsLeft(job) {
  if (!job.next_resume_at) return 0;
  return Math.max(0, Math.ceil((Date.parse(job.next_resume_at) - Date.now()) / 1000));
}

function phaseText(job) {
  if (job.status !== 'running') return '';
  if (job.phase === 'fetching_playlist') return '再生リストの情報を取得中…';
  if (job.phase === 'waiting') {
    const s = secondsLeft(job);
    return `制限対策のため待機中: 次の動画まで ${Math.floor(s / 60)}:${pad2(s % 60)}`;
  }
  if (job.total_items) {
    return `${job.current_item_index || 0} / ${job.total_items} 件目をダウンロード中`;
  }
  return 'ダウンロード中';
}

function counts(job) {
  if (job.type !== 'playlist_download' || !job.total_items) return '';
  const parts = [`完了 ${job.completed_items || 0}`];
  if (job.skipped_items) parts.push(`スキップ ${job.skipped_items}`);
  if (job.failed_items?.length) parts.push(`失敗 ${job.failed_items.length}`);
  return `${parts.join(' ・ ')}（全 ${job.total_items} 件）`;
}

function buildCard(job) {
  const parts = {
    status: h('span', { class: 'dl-status' }),
    kind: h('span', { class: 'dl-kind' }),
    url: h('span', { class: 'dl-url-text' }),
    phase: h('p', { class: 'dl-phase' }),
    title: h('p', { class: 'dl-current' }),
    bar: h('div', { class: 'dl-bar-fill' }),
    percent: h('span', { class: 'dl-percent' }),
    counts: h('p', { class: 'dl-counts' }),
    line: h('p', { class: 'dl-line' }),
    error: h('p', { class: 'dl-error' }),
    failed: h('details', { class: 'dl-failed' }),
    files: h('ul', { class: 'dl-files' }),
    cancel: h('button', {
      type: 'button', class: 'btn btn-small btn-ghost dl-cancel',
      onclick: () => cancelJob(job.id, parts.cancel),
    }, 'キャンセル'),
  };
  const el = h('li', { class: 'dl-job', dataset: { jobId: job.id } },
    h('div', { class: 'dl-job-head' }, parts.status, parts.kind, parts.cancel),
    parts.url,
    parts.phase,
    parts.title,
    h('div', { class: 'dl-bar', role: 'presentation' }, parts.bar), parts.percent,
    parts.counts, parts.line, parts.error, parts.failed, parts.files);
  return { el, parts };
}

function render(job) {
  ensurePanel();
  let card = cards.get(job.id);
  if (!card) {
    card = buildCard(job);
    cards.set(job.id, card);
    list.querySelector('.dl-empty')?.remove();
    list.prepend(card.el);
  }
  const { el, parts } = card;
  el.dataset.status = job.status;
  parts.status.textContent = STATUS_LABELS[job.status] || job.status;
  parts.status.className = `dl-status dl-status-${job.status}`;
  parts.kind.textContent = `${job.type === 'playlist_download' ? '再生リスト' : '動画'}${job.audio_only ? '・MP3' : ''}`;
  parts.url.textContent = job.url || '';
  parts.url.title = job.url || '';
  parts.phase.textContent = phaseText(job);
  parts.title.textContent = job.status === 'running' && job.current_title
    ? `#${job.playlist_index || job.current_item_index} ${job.current_title}` : '';
  const pct = Math.max(0, Math.min(100, Number(job.progress) || 0));
  parts.bar.style.width = `${pct}%`;
  parts.percent.textContent = job.status === 'running' ? `${pct.toFixed(1)}%` : '';
  parts.counts.textContent = counts(job);
  parts.line.textContent = job.status === 'running' ? job.last_line || '' : '';
  parts.error.textContent = job.error || '';
  const failed = job.failed_items || [];
  parts.failed.hidden = failed.length === 0;
  parts.failed.replaceChildren(...(failed.length ? [
    h('summary', {}, `失敗した動画（${failed.length}件）`),
    h('ul', {}, failed.map((f) => h('li', {}, h('strong', {}, `#${f.index} ${f.title || f.id || ''}`), h('span', {}, f.error)))),
  ] : []));
  const files = job.files || [];
  parts.files.hidden = files.length === 0;
  parts.files.replaceChildren(...files.map((name) => h('li', {}, h('span', { 'aria-hidden': 'true' }, /\.mp3$/i.test(name) ? '🎵 ' : '🎞️ '), name)));
  parts.cancel.hidden = job.status !== 'running';
  const running = [...jobs.values()].filter((j) => j.status === 'running').length;
  countEl.textContent = running ? `（実行中 ${running}）` : '';
}

function onFinished(job) {
  if (finishedSeen.has(job.id)) return;
  finishedSeen.add(job.id);
  if (job.status === 'completed') {
    const n = job.files?.length || 0;
    toast(n ? `ダウンロードが完了しました（${n} 件）` : 'ダウンロードが完了しました', { kind: 'success' });
  } else if (job.status === 'failed') {
    toast(`ダウンロードに失敗しました: ${job.error || ''}`, { kind: 'error' });
  }
}

// Files that arrived in the folder on screen show up at once.
function showNewFiles(job, before) {
  if ((job.files?.length || 0) <= (before?.files?.length || 0) || !lib) return;
  if (lib.state.rootIdx !== job.root_idx || (lib.state.folder || '') !== (job.target_folder || '')) return;
  lib.loadFolderInfo();
  lib.refresh();
}

function update(job) {
  const before = jobs.get(job.id);
  jobs.set(job.id, job);
  render(job);
  if (before) showNewFiles(job, before);
  if (job.status !== 'running' && before?.status === 'running') onFinished(job);
}

async function refreshRunning() {
  const running = [...jobs.values()].filter((j) => j.status === 'running');
  await Promise.all(running.map(async (j) => {
    try {
      update(await api.json('/api/tool-actions/jobs/status', { query: { job_id: j.id }, quiet: true }));
    } catch (err) {
      // A job the server no longer holds (restart, pruning) is shown as it was last seen.
      if (err.status === 404) {
        jobs.set(j.id, { ...j, status: 'failed', error: 'ジョブが見つかりません' });
        render(jobs.get(j.id));
      }
    }
  }));
}

function schedule() {
  const anyRunning = [...jobs.values()].some((j) => j.status === 'running');
  clearTimeout(timer);
  timer = null;
  if (!anyRunning) {
    clearInterval(ticker);
    ticker = null;
    return;
  }
  timer = setTimeout(async () => {
    await refreshRunning();
    schedule();
  }, POLL_MS);
  // The pause countdown moves every second between polls.
  if (!ticker) {
    ticker = setInterval(() => {
      for (const j of jobs.values()) {
        if (j.phase === 'waiting' && j.status === 'running') cards.get(j.id).parts.phase.textContent = phaseText(j);
      }
    }, 1000);
  }
}

async function poll(jobId) {
  try {
    update(await api.json('/api/tool-actions/jobs/status', { query: { job_id: jobId }, quiet: true }));
  } catch (err) {
    toastError(err);
  }
  schedule();
}

async function cancelJob(jobId, button) {
  button.disabled = true;
  try {
    const res = await api.post('/api/tool-actions/jobs/cancel', { job_id: jobId });
    update(res.job);
    toast('キャンセルを要求しました');
  } catch (err) {
    toastError(err);
  } finally {
    button.disabled = false;
  }
  schedule();
}

// Every job the server holds, newest first, in the panel.
async function showAllJobs() {
  showPanel();
  try {
    const res = await api.json('/api/tool-actions/jobs', { quiet: true });
    for (const job of (res.jobs || []).slice().reverse()) update(job);
    if (!res.jobs?.length && !jobs.size) {
      list.replaceChildren(h('li', { class: 'dl-empty' }, 'ダウンロードはまだありません。'));
    }
  } catch (err) {
    toastError(err);
  }
  schedule();
}

// Jobs that were running when the page was (re)loaded are shown again.
async function resumeRunning() {
  try {
    const res = await api.json('/api/tool-actions/jobs', { query: { status: 'running' }, quiet: true });
    const running = res.jobs || [];
    if (!running.length) return;
    showPanel();
    for (const job of running.slice().reverse()) update(job);
    schedule();
  } catch {
    // The panel is an extra; the page works without it.
  }
}

export function setUpVideoDownload(library) {
  lib = library;
  const enabled = !!readJsonBlock('data-tool-folder-actions', {})?.video_download?.enabled;
  if (!enabled) return;
  addFolderMenuSection(() => ({
    title: 'ダウンロード',
    items: [{
      icon: '🎬',
      label: '動画をダウンロード',
      title: 'URL から動画や再生リストをこのフォルダへ保存します',
      onSelect: (target) => openDownloadDialog(target),
    }, {
      icon: '📋',
      label: 'ダウンロードの状況',
      title: '実行中と完了したダウンロードを表示します',
      onSelect: () => showAllJobs(),
    }],
  }));
  resumeRunning();
}
