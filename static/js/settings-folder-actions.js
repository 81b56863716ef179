// The 📂 フォルダアクション tab: the user's folder actions, the built-in folder operations, and the
// video download with the paths of its two external tools.
import { api } from './api.js';
import { h } from './dom.js';
import { segmented } from './form-controls.js';
import { toast, toastError, withButtonBusy } from './ui.js';
import { actionListEditor } from './settings-action-editor.js';
import {
  card, changed, field, nextId, pill, saveBar, settingsForm,
} from './settings-form.js';

const FOLDER_PRESETS = [
  ['rename', '✏️ フォルダ名の変更'],
  ['bulk_rename', '🔤 一括リネーム'],
  ['delete', '🗑️ フォルダの削除'],
  ['download', '📦 ZIPでダウンロード'],
  ['transfer', '📤 画像のコピー・移動'],
];

function checkbox(label, checked, onChange) {
  const id = nextId('chk');
  return h('span', { class: 'check' },
    h('input', { id, type: 'checkbox', checked: !!checked, onchange: (e) => onChange(e.target.checked) }),
    h('label', { for: id }, label));
}

function toolRow(name, st) {
  const ok = !!st?.available;
  return h('div', { class: 'tool-status-row', dataset: { tool: name } },
    h('span', { class: 'tool-name' }, name),
    h('span', { class: 'tool-state' }, ok ? pill('利用可能', 'on') : pill('利用不可', 'off')),
    ok && st.version ? h('span', { class: 'tool-detail' }, st.version) : null,
    st?.resolved_path ? h('span', { class: 'tool-detail' }, st.resolved_path) : null,
    st?.error ? h('span', { class: 'tool-error' }, st.error) : null);
}

// What the server finds for the two tools: the saved paths at first, the typed ones on request.
function toolStatus(ytdlpInput, ffmpegInput) {
  const list = h('div', { class: 'tool-status', 'aria-live': 'polite' },
    h('p', { class: 'field-hint' }, 'ツールの状態を確認しています…'));
  const show = (res) => list.replaceChildren(toolRow('yt-dlp', res.yt_dlp), toolRow('ffmpeg', res.ffmpeg));
  const saved = h('button', {
    type: 'button', class: 'btn btn-small btn-ghost',
    onclick: () => withButtonBusy(saved, async () => {
      try {
        show(await api.json('/api/tools/status', { quiet: true }));
      } catch (err) {
        toastError(err);
      }
    }),
  }, '保存済みの設定で確認');
  const typed = h('button', {
    type: 'button', class: 'btn btn-small',
    onclick: () => withButtonBusy(typed, async () => {
      try {
        show(await api.post('/api/tools/check', {
          yt_dlp_path: ytdlpInput.value.trim(), ffmpeg_path: ffmpegInput.value.trim(),
        }));
      } catch (err) {
        toastError(err);
      }
    }),
  }, '入力したパスで確認');
  api.json('/api/tools/status', { quiet: true }).then(show, () => {
    list.replaceChildren(h('p', { class: 'field-hint' }, 'ツールの状態を取得できませんでした。'));
  });
  return {
    el: h('div', { class: 'field' }, h('span', { class: 'field-label' }, 'ツールの状態'), list,
      h('div', { class: 'tool-status-actions' }, typed, saved)),
  };
}

export function folderActionsPanel(d, ctx) {
  const editor = actionListEditor({
    items: d.folderActions,
    kind: 'folder',
    limitText: 'フォルダアクションは最大3つまでです',
    emptyText: 'フォルダアクションはまだありません。「追加」から作れます。',
    placeholders: '{dir}・{folder} フォルダのパス・{name} フォルダ名・{parent} 親フォルダのパス。'
      + '{input:保存先|Archive|Favorite} と書くと実行時に値を尋ねます。コマンドはそのフォルダの中で実行されます。'
      + '「trash .」でフォルダを、「trash 名前」でその中の項目をゴミ箱へ移動します。',
  });

  const src = d.folderPresets || {};
  const p = {};
  for (const [key] of FOLDER_PRESETS) p[key] = { enabled: true, ...(src[key] || {}) };
  p.delete.mode = p.delete.mode === 'permanent' ? 'permanent' : 'trash';

  const modeNote = h('span', { class: 'preset-detail' });
  const showMode = () => {
    modeNote.textContent = p.delete.mode === 'permanent' ? '元に戻せません' : 'ゴミ箱から元に戻せます';
    modeNote.classList.toggle('warn-text', p.delete.mode === 'permanent');
  };
  showMode();
  const mode = segmented('フォルダの削除方法', [['trash', 'ゴミ箱へ移動'], ['permanent', '完全に削除']], p.delete.mode, (v) => {
    p.delete.mode = v;
    showMode();
    changed(mode.el);
  });
  const presets = h('ul', { class: 'preset-edit-list' }, FOLDER_PRESETS.map(([key, label]) => {
    const modeBox = key === 'delete'
      ? h('div', { class: 'preset-params', hidden: !p.delete.enabled }, mode.el, modeNote)
      : null;
    return h('li', { class: 'preset-edit' },
      h('div', { class: 'preset-edit-head' },
        checkbox(label, p[key].enabled, (v) => { p[key].enabled = v; if (modeBox) modeBox.hidden = !v; })),
      modeBox);
  }));

  const tools = d.externalTools || {};
  const ytdlp = field('yt-dlp の場所', {
    value: tools.yt_dlp?.path || '', placeholder: '空欄なら PATH から自動で検出', className: 'mono',
  });
  const ffmpeg = field('ffmpeg の場所', {
    value: tools.ffmpeg?.path || '', placeholder: '空欄なら PATH から自動で検出', className: 'mono',
  });
  let video = !!d.toolFolderActions?.video_download?.enabled;
  const status = toolStatus(ytdlp.input, ffmpeg.input);

  const bar = saveBar({
    onSave: async () => {
      const problem = editor.problem();
      if (problem) throw new Error(problem);
      const folderActions = editor.value();
      const presetsSent = JSON.parse(JSON.stringify(p));
      for (const [key] of FOLDER_PRESETS) if (key !== 'delete') delete presetsSent[key].mode;
      const paths = { yt_dlp: ytdlp.input.value.trim(), ffmpeg: ffmpeg.input.value.trim() };
      const externalTools = { yt_dlp: { path: paths.yt_dlp }, ffmpeg: { path: paths.ffmpeg } };
      const toolActions = { video_download: { enabled: video } };
      await api.post('/api/settings/folder-actions', {
        folder_actions: folderActions,
        preset_folder_actions: presetsSent,
        external_tools: externalTools,
        tool_folder_actions: toolActions,
      });
      d.folderActions = folderActions;
      d.folderPresets = presetsSent;
      // As the page is rendered: empty paths left out.
      d.externalTools = {
        yt_dlp: paths.yt_dlp ? { path: paths.yt_dlp } : {},
        ffmpeg: paths.ffmpeg ? { path: paths.ffmpeg } : {},
      };
      d.toolFolderActions = toolActions;
      toast('フォルダアクション設定を保存しました', { kind: 'success' });
      ctx.saved();
    },
  });

  return [settingsForm(bar,
    card('フォルダアクション', 'フォルダに対して実行する、自分で定義したコマンドです（最大3つ）。', editor.el),
    card('組み込みのフォルダ操作', 'フォルダのメニューに表示される標準の操作です。', presets),
    card('動画のダウンロード', 'URLから動画をフォルダへ保存する機能です（yt-dlp と ffmpeg を使います）。',
      h('div', { class: 'field' }, checkbox('フォルダのメニューに「動画をダウンロード」を表示する', video, (v) => { video = v; })),
      ytdlp.row,
      ffmpeg.row,
      status.el))];
}
