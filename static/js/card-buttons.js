// Names for the buttons of an image card. The server's markup shows a key badge and an emoji; a
// screen reader would announce the emoji, and a phone has no room for a tooltip. The name comes
// from the button's title without its key ("画像を時計回りに90°回転 [r]"), or for a custom action
// from the action's own name.
const KEY_SUFFIX = /\s*\[([^\]]+)\]\s*$/;

export function buttonLabel(button, actions = []) {
  if (button.dataset.actionIndex !== undefined) {
    const action = actions[Number(button.dataset.actionIndex)];
    if (action?.name) return action.name;
    const badge = button.querySelector('.action-key-badge')?.textContent ?? '';
    return button.textContent.replace(badge, '').replace(/\s+/g, ' ').trim();
  }
  return (button.getAttribute('title') || button.textContent).replace(KEY_SUFFIX, '').trim();
}

export function buttonKey(button) {
  return button.querySelector('.action-key-badge')?.textContent.trim() ?? '';
}

// Gives every button of the card controls below `root` its accessible name and shortcut.
export function labelCardButtons(root, actions = []) {
  for (const b of root.querySelectorAll('.image-controls .btn-action')) {
    const label = buttonLabel(b, actions);
    if (label) b.setAttribute('aria-label', label);
    // Custom action buttons come without a title; their name makes a useful tooltip.
    if (!b.title && label) b.title = label;
    const key = buttonKey(b);
    if (key) b.setAttribute('aria-keyshortcuts', key === 'Del' ? 'Delete' : key);
  }
}
