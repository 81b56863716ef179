// The recycle bin on the settings page: how many items it holds and how large they are, and a
// button that empties it after a confirmation.
import { api } from './api.js';
import { h } from './dom.js';
import { card, rows } from './settings-form.js';
import { confirmDialog, toast, toastError, withButtonBusy } from './ui.js';

export function trashCard() {
  const count = h('span', { class: 'trash-count' }, '…');
  const size = h('span', { class: 'trash-size' }, '…');
  const error = h('p', { class: 'form-error', role: 'alert' });
  let items = 0;

  const refreshBtn = h('button', { type: 'button', class: 'btn btn-small btn-ghost' }, '↻ 更新');
  const emptyBtn = h('button', { type: 'button', class: 'btn btn-small btn-danger', id: 'trash-empty-btn' },
    'ゴミ箱を空にする');

  async function load() {
    try {
      const stats = await api.json('/api/trash/stats', { quiet: true });
      items = stats.item_count;
      count.textContent = `${stats.item_count} 件`;
      size.textContent = stats.formatted_size;
      error.textContent = '';
    } catch (err) {
      count.textContent = '—';
      size.textContent = '—';
      error.textContent = err.message;
    }
    emptyBtn.disabled = items === 0;
  }

  refreshBtn.addEventListener('click', () => withButtonBusy(refreshBtn, load));
  emptyBtn.addEventListener('click', async () => {
    const ok = await confirmDialog({
      title: 'ゴミ箱を空にする',
      message: `ゴミ箱の ${items} 件をすべて完全に削除しますか？`,
      detail: 'この操作は元に戻せません。このサーバー以外が捨てたものも消えます。',
      okLabel: '空にする',
      danger: true,
    });
    if (!ok) return;
    await withButtonBusy(emptyBtn, async () => {
      try {
        const res = await api.post('/api/trash/empty', {});
        toast(res.message || 'ゴミ箱を空にしました', { kind: 'success' });
      } catch (err) {
        toastError(err);
      }
    });
    // After the busy state ends, so that an empty bin leaves the button disabled.
    await load();
  });

  load();
  return card('ゴミ箱', '「ゴミ箱へ移動」で削除したファイルやフォルダは、デスクトップのゴミ箱から元に戻せます。',
    rows([['項目数', count], ['合計サイズ', size]]),
    error,
    h('div', { class: 'add-row' }, refreshBtn, emptyBtn));
}
