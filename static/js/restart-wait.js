// Waiting for the server to come back after a settings change that restarts it: the page polls
// the ping route on the address the new process listens on, then loads the settings from there.
import { h } from './dom.js';
import { pushKeyLayer } from './keys.js';

const POLL_MS = 400;
// How long the old process may still answer before it has really gone.
const OLD_SERVER_GRACE_MS = 3000;
const SLOW_MS = 20000;

const sleep = (ms) => new Promise((r) => { setTimeout(r, ms); });

export function isLoopbackHost(hostname) {
  const host = hostname.replace(/^\[|\]$/g, '');
  return host === 'localhost' || host === '::1' || /^127\./.test(host);
}

// Another port is another origin: its answer cannot be read, but an opaque answer still proves
// that the server listens.
async function answers(url) {
  const sameOrigin = url.origin === window.location.origin;
  try {
    const res = await fetch(url, {
      cache: 'no-store',
      mode: sameOrigin ? 'same-origin' : 'no-cors',
      credentials: 'same-origin',
      signal: AbortSignal.timeout(2500),
    });
    return sameOrigin ? res.ok : true;
  } catch {
    return false;
  }
}

function overlay(title, text) {
  const titleId = `restart-${Math.random().toString(36).slice(2)}`;
  const heading = h('h2', { id: titleId, class: 'modal-title' }, title);
  const message = h('p', { class: 'confirm-message' }, text);
  const extra = h('div', { class: 'restart-extra' });
  const spinner = h('span', { class: 'restart-spinner', 'aria-hidden': 'true' });
  const dialog = h('dialog', { class: 'modal restart-dialog', 'aria-labelledby': titleId, 'aria-live': 'polite' },
    h('div', { class: 'restart-body' }, spinner, heading, message, extra));
  // Nothing on the page can be used until the server is back.
  dialog.addEventListener('cancel', (e) => e.preventDefault());
  pushKeyLayer(() => {});
  document.body.append(dialog);
  dialog.showModal();
  return { dialog, heading, message, extra, spinner };
}

// answer: the system endpoint's answer; loginNeeded: a password is set after the change. Never
// resolves: the page is replaced at the end.
export async function waitForRestart(answer, { loginNeeded = false } = {}) {
  const target = new URL(window.location.href);
  if (answer.port_changed && answer.new_port) target.port = String(answer.new_port);
  target.pathname = '/settings';
  target.search = '';
  target.hash = '#system';
  const ping = new URL('/api/ping', target);

  const ui = overlay('サーバーを再起動しています…',
    answer.port_changed ? `新しいポート ${answer.new_port} で起動するのを待っています。` : '起動し直すのを待っています。');

  // A server that now listens only on its own machine cannot be reached from this one.
  if (answer.bind_changed && !answer.lan_enabled && !isLoopbackHost(window.location.hostname)) {
    ui.spinner.hidden = true;
    ui.heading.textContent = 'この端末のみで待ち受けるように変更しました';
    ui.message.textContent = 'この端末からはもう開けません。サーバーを動かしている端末で次のアドレスを開いてください。';
    const local = new URL(target);
    local.hostname = 'localhost';
    ui.extra.replaceChildren(h('code', { class: 'code' }, local.href));
    return new Promise(() => {});
  }

  const started = Date.now();
  if (!answer.port_changed) {
    // Until the old process has gone, its own answer would look like the new one's.
    while (Date.now() - started < OLD_SERVER_GRACE_MS && await answers(ping)) await sleep(POLL_MS);
  }
  let slowShown = false;
  for (;;) {
    if (await answers(ping)) break;
    if (!slowShown && Date.now() - started > SLOW_MS) {
      slowShown = true;
      ui.message.textContent = '時間がかかっています。サーバーが起動しない場合は、サーバーのログを確認してください。';
      ui.extra.replaceChildren(h('a', { href: target.href }, `${target.origin} を開く`));
    }
    await sleep(POLL_MS);
  }
  ui.heading.textContent = '再起動しました';
  ui.message.textContent = answer.password_changed && loginNeeded
    ? 'ページを読み込み直します。新しいパスワードでログインしてください。'
    : 'ページを読み込み直します。';
  // After a password change every session has ended, so this lands on the login page.
  const here = window.location;
  if (target.origin === here.origin && target.pathname === here.pathname) {
    // Only the fragment would change: that alone loads nothing.
    history.replaceState(null, '', target.hash);
    here.reload();
  } else {
    here.assign(target.href);
  }
  return new Promise(() => {});
}
