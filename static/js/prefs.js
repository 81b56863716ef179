// Choices remembered per browser. Storage can be unavailable (private windows, blocked
// cookies); the page then simply forgets.
const PREFIX = 'vuzel.';

export function loadPref(key, fallback) {
  try {
    const raw = window.localStorage.getItem(PREFIX + key);
    if (raw === null) return fallback;
    const v = JSON.parse(raw);
    return v === null || v === undefined ? fallback : v;
  } catch {
    return fallback;
  }
}

export function savePref(key, value) {
  try {
    window.localStorage.setItem(PREFIX + key, JSON.stringify(value));
  } catch {
    /* storage full or blocked: the choice lasts for this page only */
  }
}
