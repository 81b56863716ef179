// The picture the viewer shows: the card's thumbnail at once, the original over it once it has
// arrived, and the originals of the neighbours asked for ahead so that stepping shows them at once.
import { originalSrc } from './thumbs.js';

export function createPicture({ dialog, img, preview }, { library, zoom }) {
  img.addEventListener('load', () => {
    dialog.classList.remove('is-loading');
    dialog.classList.add('has-original');
    zoom.refit();
  });
  img.addEventListener('error', () => dialog.classList.remove('is-loading'));

  return {
    // The original's size once it is there; until then the thumbnail has the same shape.
    naturalSize() {
      const src = img.naturalWidth ? img : preview;
      return src.naturalWidth ? { w: src.naturalWidth, h: src.naturalHeight } : null;
    },

    // Shows the picture of the card whose thumbnail is `thumb`; the same picture stays as it is.
    show(thumb) {
      const src = originalSrc(thumb);
      if (img.getAttribute('src') !== src) {
        zoom.reset();
        dialog.classList.add('is-loading');
        dialog.classList.remove('has-original');
        library.thumbs?.now(thumb);
        const small = thumb.getAttribute('src');
        if (small && small !== src) preview.src = small;
        else preview.removeAttribute('src');
        img.removeAttribute('src');
        img.src = src;
      }
      img.alt = thumb.alt;
    },

    preload(card) {
      const src = originalSrc(card?.querySelector('img'));
      if (src) {
        const p = new Image();
        p.decoding = 'async';
        p.src = src;
      }
    },

    clear() {
      img.removeAttribute('src');
      preview.removeAttribute('src');
    },
  };
}
