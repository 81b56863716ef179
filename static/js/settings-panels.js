// The content of each settings tab. Every tab but the AI one edits its section and saves it
// through its own endpoint; each is one function of the current values, so that a tab can be
// drawn again from the saved values after a save.
import { h } from './dom.js';
import { card, empty, pill, rows, code } from './settings-form.js';
import { basicPanel } from './settings-basic.js';
import { actionsPanel } from './settings-actions.js';
import { folderActionsPanel } from './settings-folder-actions.js';
import { systemPanel } from './settings-system.js';
import { pathPanel } from './settings-path.js';

// ---- AI設定 ----

const PROVIDER_TYPES = {
  openai: 'OpenAI互換API',
  codex: 'Codex CLI',
  agy: 'agy CLI',
  custom: '独自コマンド',
};

function ai(d) {
  const providers = d.aiProviders || [];
  const list = providers.length
    ? h('ul', { class: 'provider-list' }, providers.map((p) => h('li', {
      class: `provider-item ${p.id === d.activeProviderId ? 'active' : ''}`,
    },
      h('div', { class: 'provider-head' },
        h('strong', {}, p.name || p.id),
        pill(PROVIDER_TYPES[p.type] || p.type || '不明'),
        p.id === d.activeProviderId && pill('使用中', 'on'),
        p.is_ready ? pill('準備完了', 'on') : pill('未準備', 'off')),
      rows([
        p.model && ['モデル', p.model],
        p.cli_model && ['モデル', p.cli_model],
        p.base_url && ['接続先', code(p.base_url)],
        (p.has_api_key || p.api_key) && ['APIキー', p.api_key || '設定済み'],
        p.resolved_path && ['実行ファイル', code(p.resolved_path)],
        p.cli_path && !p.resolved_path && ['実行ファイル', code(p.cli_path)],
        p.custom_command && ['コマンド', code(p.custom_command)],
      ]))))
    : empty('AIの接続先はまだ登録されていません。');
  return [
    card('AIアシスタント', 'アクションのコマンド作成や、使い方の質問に答えます。',
      rows([
        ['状態', d.isAIReady ? pill('利用できます', 'on') : pill('未設定', 'off')],
        ['見つかったCLI', (d.availableCLIs || []).length
          ? h('span', { class: 'inline' }, d.availableCLIs.map((c) => pill(c)))
          : h('span', { class: 'muted' }, 'なし')],
      ])),
    card('接続先', '', list),
  ];
}

export const panels = {
  basic: basicPanel,
  actions: actionsPanel,
  'folder-actions': folderActionsPanel,
  system: systemPanel,
  ai,
  path: pathPanel,
};
