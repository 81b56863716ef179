// The one way the pages talk to the server: every answer style (JSON, HTML fragment, plain-text
// error) and the guards' answers are read here, so screens only see a value or an ApiError.
import { busy } from './ui.js';

export class ApiError extends Error {
  constructor(message, { status = 0, data = null, kind = 'server', headers = null } = {}) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.data = data;
    this.kind = kind;
    this.headers = headers;
  }

  // Seconds from a Retry-After header, or 0.
  get retryAfter() {
    const v = Number.parseInt(this.headers?.get('Retry-After') ?? '', 10);
    return Number.isFinite(v) && v > 0 ? v : 0;
  }
}

const NOT_BUILT = 'この機能はまだこのサーバーで使えません。';
const OFFLINE = 'サーバーに接続できません。サーバーが起動しているか確認してください。';
const CSRF = '別のサイトから送られた操作として拒否されました。このページを開き直してから、もう一度お試しください。';

let expiredHandled = false;

// A page that is no longer logged in cannot do anything useful: go to the login page at once.
function onSessionExpired() {
  if (expiredHandled || window.location.pathname === '/login') return;
  expiredHandled = true;
  // The fragment names the folder; the login page carries it back after logging in.
  window.location.assign(`/login${window.location.hash}`);
}

async function readBody(res) {
  const type = res.headers.get('Content-Type') || '';
  const text = await res.text();
  if (type.includes('application/json')) {
    try {
      return { json: JSON.parse(text), text };
    } catch {
      return { json: null, text };
    }
  }
  return { json: null, text };
}

function errorMessage(res, body) {
  if (body.json && typeof body.json.error === 'string' && body.json.error) return body.json.error;
  const text = body.text.trim();
  if (res.status === 404 && (text === '404 page not found' || text === '')) return NOT_BUILT;
  if (text && !text.startsWith('<')) return text;
  return `サーバーエラーが発生しました（${res.status} ${res.statusText}）`;
}

export function buildUrl(path, query) {
  if (!query) return path;
  const params = new URLSearchParams();
  for (const [k, v] of Object.entries(query)) {
    if (v !== undefined && v !== null) params.set(k, String(v));
  }
  const qs = params.toString();
  return qs ? `${path}?${qs}` : path;
}

// An answer the page's head asked for before the modules arrived, for this address: each is
// taken once, by the first plain GET for it, as a response of its own.
async function takeEarly(url) {
  const answers = window.vuzelEarly?.answers;
  const early = answers?.get(url);
  if (!early) return null;
  answers.delete(url);
  const { res, text } = await early;
  const empty = [204, 205, 304].includes(res.status);
  return new Response(empty ? null : text, res);
}

// The head's answers serve the page's first requests only: a later request must see the folder
// as it is then.
export function forgetEarlyAnswers() {
  window.vuzelEarly?.answers.clear();
}

// options: method, query, json (a value sent as JSON), signal, quiet (no busy bar).
async function send(path, {
  method = 'GET', query, json, signal, quiet = false,
} = {}) {
  const init = { method, signal, credentials: 'same-origin', headers: {} };
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  }
  const done = quiet ? () => {} : busy.start();
  let res;
  try {
    const url = buildUrl(path, query);
    res = (method === 'GET' && json === undefined && await takeEarly(url)) || await fetch(url, init);
  } catch (err) {
    done();
    if (err && err.name === 'AbortError') throw err;
    throw new ApiError(OFFLINE, { kind: 'network' });
  }
  let body;
  try {
    body = await readBody(res);
  } catch (err) {
    done();
    if (err && err.name === 'AbortError') throw err;
    throw new ApiError(OFFLINE, { kind: 'network' });
  }
  done();
  if (res.status === 401 && res.headers.get('X-Vuzel-Auth-Status') === 'session_expired') {
    onSessionExpired();
    throw new ApiError('ログインの有効期限が切れました。ログインし直してください。', {
      status: 401, data: body.json, kind: 'auth',
    });
  }
  if (res.status === 403 && res.headers.get('X-Vuzel-CSRF-Status')) {
    throw new ApiError(CSRF, { status: 403, data: body.json, kind: 'csrf' });
  }
  if (!res.ok) {
    throw new ApiError(errorMessage(res, body), {
      status: res.status, data: body.json, headers: res.headers,
    });
  }
  return { res, body };
}

export const api = {
  // JSON answers: resolves with the parsed object.
  async json(path, options = {}) {
    const { body } = await send(path, options);
    if (body.json === null && body.text.trim() !== '') {
      try {
        return JSON.parse(body.text);
      } catch {
        throw new ApiError('サーバーの応答を読み取れませんでした。');
      }
    }
    return body.json;
  },
  // HTML fragments and empty answers: resolves with the text.
  async text(path, options = {}) {
    const { body } = await send(path, options);
    return body.text;
  },
  // The same with the answer's headers: { text, headers }.
  async textWithHeaders(path, options = {}) {
    const { res, body } = await send(path, options);
    return { text: body.text, headers: res.headers };
  },
  post(path, json, options = {}) {
    return this.json(path, { ...options, method: 'POST', json });
  },
};
