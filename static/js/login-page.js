// Entry of the login page.
import { api } from './api.js';
import { $ } from './dom.js';

const form = $('#login-form');
const input = $('#password');
const submit = $('#login-submit');
const error = $('#login-error');
const toggle = $('#toggle-password');

let waitTimer = 0;

// Only the library's own fragment keys travel on; anything else is dropped.
function returnHash() {
  const params = new URLSearchParams(window.location.hash.slice(1));
  const kept = new URLSearchParams();
  for (const key of ['r', 'f']) {
    if (params.has(key)) kept.set(key, params.get(key));
  }
  const text = kept.toString();
  return text ? `#${text}` : '';
}

function showError(text) {
  error.textContent = text;
  form.classList.toggle('has-error', Boolean(text));
}

// While the server refuses attempts, the button says how long to wait, counting down.
function blockFor(seconds) {
  clearInterval(waitTimer);
  let left = seconds;
  const tick = () => {
    if (left <= 0) {
      clearInterval(waitTimer);
      submit.disabled = false;
      submit.textContent = 'ログイン';
      showError('');
      input.focus();
      return;
    }
    submit.disabled = true;
    submit.textContent = `あと ${left} 秒`;
    showError(`ログイン試行が多すぎます。${seconds} 秒ほど待ってから再試行してください。`);
    left -= 1;
  };
  tick();
  waitTimer = setInterval(tick, 1000);
}

toggle.addEventListener('click', () => {
  const show = input.type === 'password';
  input.type = show ? 'text' : 'password';
  toggle.setAttribute('aria-pressed', String(show));
  const label = show ? 'パスワードを隠す' : 'パスワードを表示';
  toggle.setAttribute('aria-label', label);
  toggle.title = label;
  input.focus();
});

input.addEventListener('input', () => {
  if (!submit.disabled) showError('');
});

form.addEventListener('submit', async (e) => {
  e.preventDefault();
  if (submit.disabled) return;
  const password = input.value;
  if (!password) {
    showError('パスワードを入力してください。');
    input.focus();
    return;
  }
  submit.disabled = true;
  submit.classList.add('is-busy');
  try {
    await api.post('/api/login', { password });
    // A link to a folder ("/#r=0&f=...") reached this page through the login redirect with its
    // fragment intact: go on to that folder.
    window.location.replace(`/${returnHash()}`);
    return;
  } catch (err) {
    submit.classList.remove('is-busy');
    submit.disabled = false;
    if (err.status === 429) {
      blockFor(err.retryAfter || 60);
    } else {
      showError(err.message);
      input.select();
    }
    input.focus();
  }
});
