// Zoom, pan and swipes of the viewer's picture. The frame (the picture fitted into the stage) is
// moved with one CSS transform; the stage takes every pointer: wheel and pinch zoom around their
// point, a double click or double tap switches between fitted and close up, one finger or a drag
// pans a zoomed picture, and only an unzoomed picture swipes to its neighbours (sideways) or away
// (downwards, closing the viewer).
const SWIPE_MIN = 50;
const TAP_SLOP = 10;
const DOUBLE_TAP_MS = 300;
const MAX_SCALE = 16;

export function createZoom(stage, frame, {
  naturalSize, onSwipe, onSwipeDown, onChange = () => {},
}) {
  let scale = 1;
  let tx = 0;
  let ty = 0;
  const pointers = new Map();
  let gesture = null;
  let lastTap = null;
  let lastPointerType = 'mouse';
  let suppressClick = false;

  const box = () => ({ w: frame.clientWidth, h: frame.clientHeight });

  // Where the picture lies inside the frame when fitted (object-fit: contain).
  function content() {
    const { w, h } = box();
    const n = naturalSize();
    if (!n || !n.w || !n.h || !w || !h) return { x: 0, y: 0, w, h, fit: 1 };
    const fit = Math.min(w / n.w, h / n.h);
    const cw = n.w * fit;
    const ch = n.h * fit;
    return { x: (w - cw) / 2, y: (h - ch) / 2, w: cw, h: ch, fit };
  }

  // Keeps a zoomed picture covering the frame where it can, centred where it is smaller.
  function clamp() {
    const { w, h } = box();
    const c = content();
    const axis = (t, size, start, full) => {
      const scaled = size * scale;
      if (scaled <= full) return (full - scaled) / 2 - start * scale;
      return Math.min(-start * scale, Math.max(full - (start + size) * scale, t));
    };
    tx = axis(tx, c.w, c.x, w);
    ty = axis(ty, c.h, c.y, h);
  }

  function apply(animate = false) {
    frame.classList.toggle('animating', animate);
    frame.style.transform = scale === 1 && tx === 0 && ty === 0 ? ''
      : `translate(${tx}px, ${ty}px) scale(${scale})`;
    stage.classList.toggle('zoomed', scale > 1.001);
    onChange(scale);
  }

  // Zooms to `next` keeping the frame point (px, py) where it is on screen.
  function zoomAt(next, px, py, animate = false) {
    const s = Math.min(MAX_SCALE, Math.max(1, next));
    const lx = (px - tx) / scale;
    const ly = (py - ty) / scale;
    scale = s;
    tx = px - lx * s;
    ty = py - ly * s;
    if (s === 1) {
      tx = 0;
      ty = 0;
    }
    clamp();
    apply(animate);
  }

  const center = () => {
    const { w, h } = box();
    return [w / 2, h / 2];
  };
  const local = (e) => {
    const r = frame.parentElement.getBoundingClientRect();
    return [e.clientX - r.left - frame.offsetLeft, e.clientY - r.top - frame.offsetTop];
  };

  // One image pixel per screen pixel.
  function actualScale() {
    const c = content();
    return 1 / (c.fit * (window.devicePixelRatio || 1));
  }

  function toggleAt(px, py) {
    if (scale > 1.001) {
      zoomAt(1, px, py, true);
    } else {
      zoomAt(Math.max(2.5, Math.min(actualScale(), MAX_SCALE)), px, py, true);
    }
  }

  stage.addEventListener('wheel', (e) => {
    e.preventDefault();
    const [px, py] = local(e);
    // Trackpad pinches arrive as wheel events with ctrlKey and small steps.
    const factor = Math.exp(-e.deltaY * (e.ctrlKey ? 0.01 : 0.0015));
    zoomAt(scale * factor, px, py);
  }, { passive: false });

  stage.addEventListener('dblclick', (e) => {
    // Touch double taps are told apart in pointerup (the browser adds a dblclick of its own).
    if (e.target.closest('button') || lastPointerType !== 'mouse') return;
    const [px, py] = local(e);
    toggleAt(px, py);
  });

  stage.addEventListener('pointerdown', (e) => {
    if (e.target.closest('button')) return;
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    lastPointerType = e.pointerType;
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    suppressClick = false;
    if (pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      const r = frame.parentElement.getBoundingClientRect();
      gesture = {
        kind: 'pinch',
        dist: Math.hypot(a.x - b.x, a.y - b.y) || 1,
        scale,
        mid: [(a.x + b.x) / 2 - r.left - frame.offsetLeft, (a.y + b.y) / 2 - r.top - frame.offsetTop],
      };
      return;
    }
    gesture = {
      kind: scale > 1.001 ? 'pan' : 'swipe',
      x: e.clientX,
      y: e.clientY,
      tx,
      ty,
      moved: false,
      touch: e.pointerType !== 'mouse',
    };
  });

  stage.addEventListener('pointermove', (e) => {
    if (!pointers.has(e.pointerId)) return;
    pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (!gesture) return;
    if (gesture.kind === 'pinch' && pointers.size >= 2) {
      const [a, b] = [...pointers.values()];
      const dist = Math.hypot(a.x - b.x, a.y - b.y);
      zoomAt(gesture.scale * (dist / gesture.dist), gesture.mid[0], gesture.mid[1]);
      suppressClick = true;
      return;
    }
    const dx = e.clientX - gesture.x;
    const dy = e.clientY - gesture.y;
    if (!gesture.moved && Math.hypot(dx, dy) > TAP_SLOP) {
      gesture.moved = true;
      // Captured only once it is a drag: a capture from the start would send a plain click to
      // the stage, which means "close".
      stage.setPointerCapture?.(e.pointerId);
    }
    if (gesture.kind === 'pan') {
      tx = gesture.tx + dx;
      ty = gesture.ty + dy;
      clamp();
      apply();
    } else if (gesture.touch && gesture.moved) {
      // The picture follows the finger, so the swipe is felt before it is decided.
      const vertical = dy > 0 && Math.abs(dy) > Math.abs(dx);
      frame.style.transform = vertical ? `translateY(${dy}px)` : `translateX(${dx}px)`;
      frame.style.opacity = vertical ? String(Math.max(0.3, 1 - dy / 600)) : '';
    }
  });

  function end(e) {
    if (!pointers.has(e.pointerId)) return;
    pointers.delete(e.pointerId);
    const g = gesture;
    if (pointers.size > 0) {
      // A pinch became a one-finger pan.
      const [p] = [...pointers.values()];
      gesture = { kind: 'pan', x: p.x, y: p.y, tx, ty, moved: true, touch: true };
      return;
    }
    gesture = null;
    if (!g || g.kind === 'pinch') return;
    if (g.moved) suppressClick = true;
    if (g.kind === 'swipe') {
      frame.style.opacity = '';
      if (e.type === 'pointercancel') {
        apply(true);
        return;
      }
      const dx = e.clientX - g.x;
      const dy = e.clientY - g.y;
      if (g.touch && Math.abs(dx) > SWIPE_MIN && Math.abs(dx) > Math.abs(dy) * 1.5) {
        apply();
        onSwipe(dx < 0 ? 1 : -1);
        return;
      }
      if (g.touch && dy > SWIPE_MIN * 2 && Math.abs(dy) > Math.abs(dx) * 1.5) {
        apply();
        onSwipeDown();
        return;
      }
      apply(g.moved);
    }
    if (!g.moved && g.touch && e.type === 'pointerup') {
      // Two taps close together zoom in (or back out).
      const now = performance.now();
      if (lastTap && now - lastTap.t < DOUBLE_TAP_MS
          && Math.hypot(e.clientX - lastTap.x, e.clientY - lastTap.y) < 30) {
        lastTap = null;
        suppressClick = true;
        const [px, py] = local(e);
        toggleAt(px, py);
      } else {
        lastTap = { t: now, x: e.clientX, y: e.clientY };
      }
    }
  }
  stage.addEventListener('pointerup', end);
  stage.addEventListener('pointercancel', end);

  return {
    get scale() { return scale; },
    get zoomed() { return scale > 1.001; },
    // True once for the click that ends a drag, a pinch or a double tap.
    takeClick() {
      const s = suppressClick;
      suppressClick = false;
      return s;
    },
    zoomIn() { const [x, y] = center(); zoomAt(scale * 1.5, x, y, true); },
    zoomOut() { const [x, y] = center(); zoomAt(scale / 1.5, x, y, true); },
    actualSize() { const [x, y] = center(); zoomAt(actualScale(), x, y, true); },
    reset() {
      scale = 1;
      tx = 0;
      ty = 0;
      pointers.clear();
      gesture = null;
      frame.style.opacity = '';
      apply();
    },
    // The stage changed size (window, info panel): keep the picture in bounds.
    refit() {
      clamp();
      apply();
    },
  };
}
