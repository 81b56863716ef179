// The shown card's own buttons, copied into the viewer (so every action behaves exactly as on the
// card), each with its name. On a phone they wait in a sheet that the bar at the foot opens.
import { buttonLabel } from './card-buttons.js';
import { h } from './dom.js';
import { keepToastsAbove } from './ui.js';

export function createViewerToolbar({
  dialog, toolbar, bar, sheetBtn,
}, { library, onMetadata }) {
  function setSheet(open) {
    dialog.classList.toggle('sheet-open', open);
    sheetBtn.setAttribute('aria-expanded', String(open));
  }
  // A chosen action closes the sheet; its own dialog, if any, takes over.
  toolbar.addEventListener('click', (e) => {
    if (e.target.closest('.btn-action')) setSheet(false);
  });

  // Messages rise above the bar of buttons at the foot of the viewer (the phone's sheet of
  // actions, laid over the picture, is not such a bar).
  keepToastsAbove([bar, toolbar], () => {
    if (!dialog.open) return 0;
    const foot = [bar, toolbar].find((el) => el.offsetHeight > 0 && getComputedStyle(el).position !== 'absolute');
    return foot ? foot.offsetHeight : 0;
  });

  return {
    setSheet,
    get sheetOpen() { return dialog.classList.contains('sheet-open'); },

    showButtonsOf(card) {
      const controls = card.querySelector('.image-controls');
      toolbar.replaceChildren(...(controls ? Array.from(controls.children, (c) => {
        const copy = c.cloneNode(true);
        copy.append(h('span', { class: 'btn-label', 'aria-hidden': 'true' }, buttonLabel(c, library.actions)));
        return copy;
      }) : []));
      // The metadata button opens the panel beside the picture instead of a dialog.
      const metaCopy = toolbar.querySelector('.btn-meta-image');
      if (metaCopy) {
        metaCopy.removeAttribute('onclick');
        metaCopy.addEventListener('click', (e) => {
          e.stopPropagation();
          onMetadata();
        });
      }
    },
  };
}
