// The update card of the システム tab: the running version, a check against the download server
// (made once when the card first comes into view, and on request), and the update itself, which
// the server runs in the background before restarting into the new version. The page follows it
// through /api/ping: the old version still answering, then nothing while it restarts, then the
// new version, and reloads.
import { api } from './api.js';
import { h } from './dom.js';
import { pushKeyLayer } from './keys.js';
import { confirmDialog, withButtonBusy } from './ui.js';
import { card, note, pill, rows } from './settings-form.js';

const POLL_MS = 500;
// Manifest and package downloads have a minute each on the server; past this, the update has
// most likely failed there without a restart.
const GIVE_UP_MS = 150000;

const sleep = (ms) => new Promise((r) => { setTimeout(r, ms); });
const plain = (v) => String(v || '').replace(/^v/, '');

// The running version, or null while nothing answers.
async function pingVersion() {
  try {
    const res = await fetch('/api/ping', { cache: 'no-store', signal: AbortSignal.timeout(2500) });
    if (!res.ok) return null;
    return plain((await res.json()).version);
  } catch {
    return null;
  }
}

const STEPS = [
  ['download', '新しいバージョンのダウンロードと検証'],
  ['restart', 'サーバーの再起動'],
  ['done', '新しいバージョンで起動'],
];

// A dialog that cannot be dismissed while the update runs; its steps show where it is.
function progressDialog(from, to) {
  const titleId = `update-${Math.random().toString(36).slice(2)}`;
  const heading = h('h2', { id: titleId, class: 'modal-title' }, `v${to} に更新しています…`);
  const items = STEPS.map(([id, label]) => h('li', { class: 'update-step', dataset: { step: id } },
    h('span', { class: 'update-step-mark', 'aria-hidden': 'true' }), h('span', {}, label)));
  const bar = h('div', {
    class: 'update-progress', role: 'progressbar', 'aria-label': '更新の進み具合',
    'aria-valuemin': '0', 'aria-valuemax': String(STEPS.length), 'aria-valuenow': '0',
  }, h('span', { class: 'update-progress-fill' }));
  const message = h('p', { class: 'confirm-message', 'aria-live': 'polite' },
    `v${from} から v${to} への更新を始めました。終わるとページを読み込み直します。`);
  const actions = h('div', { class: 'update-actions' });
  const dialog = h('dialog', { class: 'modal update-dialog', 'aria-labelledby': titleId },
    h('div', { class: 'update-body' }, heading, bar, h('ol', { class: 'update-steps' }, items),
      message, actions));
  dialog.addEventListener('cancel', (e) => e.preventDefault());
  const popKeys = pushKeyLayer(() => {});
  document.body.append(dialog);
  dialog.showModal();
  return {
    dialog,
    heading,
    message,
    actions,
    step(id) {
      const at = STEPS.findIndex(([s]) => s === id);
      items.forEach((li, i) => {
        li.classList.toggle('is-done', i < at || (id === 'done' && i === at));
        li.classList.toggle('is-active', i === at && id !== 'done');
      });
      // A step under way counts as half done.
      const progress = id === 'done' ? STEPS.length : at + 0.5;
      bar.setAttribute('aria-valuenow', String(id === 'done' ? STEPS.length : at));
      bar.style.setProperty('--progress', `${(progress / STEPS.length) * 100}%`);
    },
    fail(text) {
      dialog.classList.add('is-failed');
      heading.textContent = '更新できませんでした';
      message.textContent = text;
    },
    close() {
      popKeys();
      dialog.close();
      dialog.remove();
    },
  };
}

// Follows the server until it answers with another version, or gives up.
async function followUpdate(from, to, { loginNeeded }) {
  const ui = progressDialog(from, to);
  ui.step('download');
  const started = Date.now();
  let wentAway = false;
  for (;;) {
    const version = await pingVersion();
    if (version === null) {
      if (!wentAway) ui.step('restart');
      wentAway = true;
    } else if (version !== from) {
      ui.step('done');
      ui.heading.textContent = `v${version} に更新しました`;
      ui.message.textContent = loginNeeded
        ? 'ページを読み込み直します。もう一度ログインしてください。'
        : 'ページを読み込み直します。';
      await sleep(800);
      window.location.reload();
      return new Promise(() => {});
    } else if (wentAway) {
      ui.fail('サーバーは再起動しましたが、バージョンが変わっていません。サーバーのログ（[Update] と [Updater] で始まる行）を確認してください。');
      break;
    } else if (Date.now() - started > GIVE_UP_MS) {
      ui.fail('サーバーが再起動しませんでした。更新に失敗した可能性があります。サーバーのログ（[Update] と [Updater] で始まる行）を確認してください。');
      break;
    }
    await sleep(POLL_MS);
  }
  return new Promise((resolve) => {
    ui.actions.replaceChildren(h('button', {
      type: 'button', class: 'btn btn-primary', onclick: () => { ui.close(); resolve(); },
    }, '閉じる'));
    ui.actions.querySelector('button').focus();
  });
}

export function updateCard(d) {
  const current = plain(d.version);
  const latestValue = h('span', { class: 'muted' }, '未確認');
  const releasedValue = h('span', { class: 'muted' }, '—');
  const status = h('p', { class: 'update-status', 'aria-live': 'polite' });
  const problem = note('', 'warn');
  problem.hidden = true;
  const checkBtn = h('button', { type: 'button', class: 'btn check-update-btn' }, '更新を確認');
  const applyBtn = h('button', { type: 'button', class: 'btn btn-primary apply-update-btn', hidden: true });
  const download = h('a', { class: 'update-download', target: '_blank', rel: 'noopener', hidden: true },
    '手動でダウンロード');
  let latest = '';

  function show(result) {
    latest = result.latest && result.latest !== 'unknown' ? result.latest : '';
    latestValue.className = latest ? '' : 'muted';
    latestValue.replaceChildren(latest ? `v${latest}` : '不明',
      ...(latest && result.update_available ? [' ', pill('新しいバージョンがあります', 'warn')] : []));
    releasedValue.className = result.released_at ? '' : 'muted';
    releasedValue.textContent = result.released_at || '—';
    problem.hidden = !result.error;
    problem.textContent = result.error || '';
    if (result.update_available) {
      status.textContent = `v${latest} に更新できます。`;
    } else if (latest && !result.error) {
      status.textContent = '最新のバージョンです。';
    } else {
      status.textContent = '';
    }
    applyBtn.hidden = !result.update_available;
    applyBtn.textContent = `v${latest} に更新`;
    download.hidden = !result.download_url;
    if (result.download_url) download.href = result.download_url;
  }

  async function check() {
    status.textContent = '確認しています…';
    try {
      show(await api.json('/api/update/check', { quiet: true }));
    } catch (err) {
      if (err?.kind === 'auth') return;
      show({ error: err?.message || String(err) });
    }
  }
  checkBtn.addEventListener('click', () => withButtonBusy(checkBtn, check));

  applyBtn.addEventListener('click', async () => {
    const ok = await confirmDialog({
      title: 'アップデート',
      message: `v${current} から v${latest} に更新しますか？`,
      detail: '新しいバージョンをダウンロードして検証し、ファイルを入れ替えてからサーバーを再起動します。再起動のあいだ、しばらく使えなくなります。',
      okLabel: '更新する',
    });
    if (!ok) return;
    problem.hidden = true;
    await withButtonBusy(applyBtn, async () => {
      try {
        await api.post('/api/update/apply', {});
      } catch (err) {
        // Another update already runs: follow that one.
        if (err?.status !== 409) {
          if (err?.kind !== 'auth') {
            problem.textContent = err?.message || String(err);
            problem.hidden = false;
          }
          return;
        }
      }
      await followUpdate(current, latest, { loginNeeded: d.hasPassword });
      await check();
    });
  });

  const el = card('アップデート', '配布サーバーに新しいバージョンがあるか確認し、この画面から更新できます。',
    rows([
      ['現在のバージョン', h('span', {}, `v${current}`, d.isDev ? [' ', pill('開発版', 'warn')] : null)],
      ['最新のバージョン', latestValue],
      ['公開日', releasedValue],
    ]),
    status,
    problem,
    h('div', { class: 'update-buttons' }, checkBtn, applyBtn, download));
  el.classList.add('update-card');

  // The first check waits until the card is seen, so opening the settings alone asks no server.
  const seen = new IntersectionObserver((entries) => {
    if (entries.some((e) => e.isIntersecting)) {
      seen.disconnect();
      withButtonBusy(checkBtn, check);
    }
  });
  seen.observe(el);
  return el;
}
