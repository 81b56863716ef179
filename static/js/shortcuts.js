// A card's buttons carry their key in a badge (I, R, P, W, B, D, C, Del, or a custom action's
// shortcut), so the badge is the single source of which key runs which button.
export function findShortcutButton(controls, name) {
  if (!controls || !name) return null;
  const wanted = String(name).toLowerCase();
  for (const b of controls.querySelectorAll('.btn-action')) {
    const badge = b.querySelector('.action-key-badge');
    if (badge && badge.textContent.trim().toLowerCase() === wanted) return b;
  }
  return null;
}

export function runShortcut(controls, name) {
  const button = findShortcutButton(controls, name);
  if (!button || button.disabled) return false;
  button.click();
  return true;
}
