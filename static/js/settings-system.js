// The システム tab: port, who may connect, the host names let in besides addresses, and the
// password. A change of port, scope or password restarts the server, and the page follows it to
// the new address.
import { api } from './api.js';
import { h } from './dom.js';
import { segmented } from './form-controls.js';
import { confirmDialog, toast } from './ui.js';
import { waitForRestart, isLoopbackHost } from './restart-wait.js';
import { updateCard } from './settings-update.js';
import {
  card, changed, field, note, numberField, numberOf, pill, rows, code, saveBar, settingsForm,
} from './settings-form.js';

export const PASSWORD_MIN_CHARS = 8;
export const PASSWORD_MAX_BYTES = 1024;

// The server's own rule and words: characters for the lower limit, UTF-8 bytes for the upper.
export function passwordProblem(pw) {
  if ([...pw].length < PASSWORD_MIN_CHARS) return `パスワードは${PASSWORD_MIN_CHARS}文字以上で設定してください`;
  if (new TextEncoder().encode(pw).length > PASSWORD_MAX_BYTES) return `パスワードが長すぎます（${PASSWORD_MAX_BYTES}バイト以内）`;
  return '';
}

function isLoopbackBind(addr) {
  return addr === '' || addr === '::1' || /^127\./.test(addr);
}

function status(d) {
  return card('現在の状態', '', rows([
    ['ポート番号', String(d.port)],
    ['待受アドレス', code(d.bindAddress)],
    ['公開範囲', d.lanEnabled
      ? h('span', {}, pill('LAN公開', 'warn'), ' 同じネットワークの他の端末からも開けます')
      : h('span', {}, pill('この端末のみ', 'on'))],
    ['パスワード保護', d.hasPassword ? pill('設定済み', 'on') : pill('未設定', 'off')],
    ['動作環境', d.isLinux ? 'Linux' : 'Windows'],
  ]));
}

export function systemPanel(d, ctx) {
  const current = d.bindAddress || '127.0.0.1';
  // Keep the user's own form of each choice (::1 stays ::1, :: stays ::).
  const binds = {
    local: isLoopbackBind(current) ? current : '127.0.0.1',
    lan: isLoopbackBind(current) ? '0.0.0.0' : current,
  };
  let scope = d.lanEnabled ? 'lan' : 'local';

  const port = numberField('ポート番号', {
    value: d.port, min: 1024, max: 65535, className: 'field-num',
    hint: '1024〜65535。変更すると、新しいポートでこのページを開き直します。',
  });

  const scopeText = h('p', { class: 'field-hint' });
  const lanWarning = h('div', { class: 'note note-danger', role: 'alert', hidden: true },
    h('strong', {}, '⚠️ パスワードなしでLANに公開しようとしています。'),
    ' 同じネットワークにいる誰でも、ライブラリの画像を見たり、ファイルを削除したり、登録したコマンドを実行したりできます。下でパスワードを設定してください。');
  const scopeSeg = segmented('公開範囲', [['local', '🔒 この端末のみ'], ['lan', '🌐 LANに公開']], scope, (v) => {
    scope = v;
    refresh();
    changed(scopeSeg.el);
  });

  const pw = field(d.hasPassword ? '新しいパスワード' : 'パスワード', {
    type: 'password', autocomplete: 'new-password',
    hint: `${PASSWORD_MIN_CHARS}文字以上、${PASSWORD_MAX_BYTES}バイト以内。${d.hasPassword ? '空欄のままなら変更しません。' : '空欄のままなら設定しません。'}`,
  });
  const pw2 = field('確認のためもう一度', { type: 'password', autocomplete: 'new-password' });
  // The server asks for it before a change or removal, so that a borrowed login cannot lock the
  // owner out.
  const currentPw = d.hasPassword && field('現在のパスワード', {
    type: 'password', autocomplete: 'current-password',
    hint: 'パスワードを変更・解除するときに入力します。',
  });

  const hosts = field('許可するホスト名', {
    multiline: true, value: (d.allowedHosts || []).join('\n'), rows: 3,
    placeholder: 'photos.example.com',
    hint: 'localhost のほか、LANに公開中はIPアドレスとこの端末の名前で開けます。それ以外の名前（リバースプロキシの公開名など）で開くときは、ここに1行に1つずつ書きます。http:// やポート番号は付けません。',
  });
  const hostLines = () => hosts.input.value.split('\n').map((l) => l.trim()).filter(Boolean);
  const rule = h('p', { class: 'pw-rule', 'aria-live': 'polite' });

  function refresh() {
    const local = scope === 'local';
    scopeText.textContent = local
      ? `${binds.local} で待ち受けます。このコンピューターのブラウザーからだけ開けます。`
      : `${binds.lan} で待ち受けます。同じネットワークのスマートフォンや他のパソコンから、このコンピューターのIPアドレスとポート番号で開けます。`;
    const value = pw.input.value;
    const willHavePassword = value ? !passwordProblem(value) : d.hasPassword;
    lanWarning.hidden = local || willHavePassword;
    if (!value) {
      rule.textContent = '';
      rule.className = 'pw-rule';
      return;
    }
    const problem = passwordProblem(value);
    rule.className = `pw-rule ${problem ? 'bad' : 'good'}`;
    rule.textContent = problem
      ? `${problem}（いま ${[...value].length} 文字）`
      : `✓ 条件を満たしています（${[...value].length} 文字）`;
  }
  pw.input.addEventListener('input', refresh);
  refresh();

  // The current password, or a shown refusal and nothing when it is missing.
  function currentPassword(action) {
    const value = currentPw.input.value;
    if (!value) {
      currentPw.input.focus();
      throw new Error(`パスワードを${action}には、現在のパスワードを入力してください`);
    }
    return value;
  }

  async function removePassword(button) {
    let current;
    try {
      current = currentPassword('解除する');
    } catch (err) {
      bar.showError(err.message);
      return;
    }
    const ok = await confirmDialog({
      title: 'パスワードの解除',
      message: 'パスワードを解除しますか？',
      detail: d.lanEnabled
        ? 'LANに公開中です。解除すると、同じネットワークの誰でもログインなしで使えるようになります。サーバーは再起動します。'
        : 'ログインなしで使えるようになります。サーバーは再起動します。',
      okLabel: '解除する',
      danger: true,
    });
    if (!ok) return;
    bar.clearError();
    button.disabled = true;
    try {
      const res = await api.post('/api/settings/system', { password: '', current_password: current });
      d.hasPassword = false;
      if (res.restart_needed) {
        ctx.clean();
        await waitForRestart(res, { loginNeeded: false });
      }
      toast('パスワードを解除しました', { kind: 'success' });
      ctx.saved();
    } catch (err) {
      bar.showError(err.message);
      button.disabled = false;
    }
  }

  const bar = saveBar({
    onSave: async () => {
      const portValue = numberOf(port.input);
      if (!Number.isInteger(portValue) || portValue < 1024 || portValue > 65535) {
        throw new Error('ポート番号は 1024〜65535 の範囲で指定してください');
      }
      const password = pw.input.value;
      if (password) {
        const problem = passwordProblem(password);
        if (problem) throw new Error(problem);
        if (password !== pw2.input.value) throw new Error('確認用のパスワードが一致しません');
      }
      const current = password && d.hasPassword ? currentPassword('変更する') : '';
      if (scope === 'lan' && !d.hasPassword && !password) {
        const ok = await confirmDialog({
          title: 'パスワードなしでLANに公開',
          message: 'パスワードを設定せずにLANに公開しますか？',
          detail: '同じネットワークにいる誰でも、画像の閲覧・削除や登録したコマンドの実行ができるようになります。',
          okLabel: '公開する',
          danger: true,
        });
        if (!ok) return;
      }
      const body = { port: portValue, bind_address: binds[scope], allowed_hosts: hostLines() };
      if (password) body.password = password;
      if (current) body.current_password = current;
      const res = await api.post('/api/settings/system', body);
      d.port = portValue;
      d.allowedHosts = hostLines();
      d.bindAddress = binds[scope];
      d.lanEnabled = !!res.lan_enabled;
      if (res.password_changed) d.hasPassword = true;
      if (res.restart_needed) {
        ctx.clean();
        await waitForRestart(res, { loginNeeded: d.hasPassword });
        return;
      }
      toast('システム設定を保存しました', { kind: 'success' });
      ctx.saved();
    },
  });

  const passwordCard = card('パスワード',
    'パスワードを設定すると、ライブラリを開くときにログインが必要になります。変更・解除するとサーバーが再起動し、すべての端末でログインし直しになります。',
    rows([['状態', d.hasPassword ? pill('設定済み', 'on') : pill('未設定', 'off')]]),
    currentPw && h('div', { class: 'pw-fields' }, currentPw.row),
    h('div', { class: 'pw-fields' }, pw.row, pw2.row),
    rule,
    d.hasPassword && h('div', { class: 'add-row' }, h('button', {
      type: 'button',
      class: 'btn btn-small btn-ghost btn-danger-ghost',
      onclick: (e) => removePassword(e.currentTarget),
    }, 'パスワードを解除…')));

  return [
    status(d),
    updateCard(d),
    settingsForm(bar,
      card('接続', 'ポート番号や公開範囲を変えるとサーバーが再起動します。',
        port.row,
        h('div', { class: 'field' }, h('span', { class: 'field-label' }, '公開範囲'), scopeSeg.el, scopeText, lanWarning),
        !isLoopbackHost(window.location.hostname) && scope === 'lan'
          && note('いまLAN経由でこのページを開いています。「この端末のみ」にすると、この端末からは開けなくなります。', 'warn'),
        hosts.row),
      passwordCard),
  ];
}
