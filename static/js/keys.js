// Keyboard shortcuts go to the top-most layer only (page, viewer, dialog), so a key pressed in a
// dialog never reaches the image behind it.
const layers = [];

export function pushKeyLayer(handler) {
  const entry = { handler };
  layers.push(entry);
  return () => {
    const i = layers.indexOf(entry);
    if (i >= 0) layers.splice(i, 1);
  };
}

export function isTypingTarget(el) {
  if (!el || !(el instanceof Element)) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') {
    const type = (el.getAttribute('type') || 'text').toLowerCase();
    return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'color'].includes(type);
  }
  return false;
}

// The name a shortcut is matched by: "del" for both deletion keys, letters in lower case.
export function keyName(e) {
  if (e.key === 'Delete' || e.key === 'Backspace') return 'del';
  return e.key.length === 1 ? e.key.toLowerCase() : e.key;
}

document.addEventListener('keydown', (e) => {
  if (e.defaultPrevented || e.isComposing) return;
  const top = layers[layers.length - 1];
  if (!top) return;
  if (e.key !== 'Escape' && isTypingTarget(e.target)) return;
  top.handler(e);
});
