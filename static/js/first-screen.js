// The first screen of the library's grid, put on the page from the answers its head asked for
// (index.html) as soon as they are in, without waiting for the rest of the page's modules. The
// library takes the grid over when it starts (library.js); until the page is set up, the cards
// answer to nothing.
import { readJsonBlock } from './dom.js';
import { renderCrumbs, renderSubfolders } from './folder-links.js';
import {
  createThumbLoader, gridThumbSide, useThumbnails, watchGridImages,
} from './thumbs.js';

const content = document.getElementById('content');

// A tap on the grid before the page is set up. The inert cards let it through to the page behind
// them, so it is kept here with where it landed, and the card there is opened once the page
// answers (takeEarlyTap).
let earlyTap = null;
function keepEarlyTap(e) {
  if (!content.inert || e.button !== 0) return;
  const r = content.getBoundingClientRect();
  if (e.clientX < r.left || e.clientX >= r.right || e.clientY < r.top || e.clientY >= r.bottom) return;
  earlyTap = { x: e.clientX, y: e.clientY, scrollX: window.scrollX, scrollY: window.scrollY };
}

if (content) {
  content.inert = true;
  watchGridImages(content);
  document.addEventListener('click', keepEarlyTap, true);
}

// The card tapped before the page was set up, once: null when there was none, or when the page
// has scrolled since (what was tapped has moved away from where it was).
export function takeEarlyTap() {
  document.removeEventListener('click', keepEarlyTap, true);
  const tap = earlyTap;
  earlyTap = null;
  if (!tap || tap.scrollX !== window.scrollX || tap.scrollY !== window.scrollY) return null;
  return document.elementFromPoint(tap.x, tap.y)?.closest('#content .image-item') ?? null;
}

// The page's one thumbnail loader: the first screen starts it, the library goes on with it.
export const thumbs = createThumbLoader();

// Parses a server fragment into a detached tree: nothing in it loads until it is inserted.
export function parseFragment(html) {
  const t = document.createElement('template');
  t.innerHTML = html;
  return t.content;
}

// Puts a grid or table answer into the page, the grid's cards with thumbnails instead of the
// originals (the markup is the server's, which escapes every value in it), and starts loading the
// thumbnails on screen.
export function showFragment(html, rootIdx) {
  const fragment = parseFragment(html);
  useThumbnails(fragment, rootIdx, gridThumbSide(content));
  thumbs.reset();
  content.replaceChildren(fragment);
  const cards = Array.from(content.querySelectorAll('.image-item'));
  thumbs.watch(cards);
  thumbs.kick(cards);
}

// The grid shown from the head's answer, with the breadcrumb and the chips of the folder's
// subfolders above it in the same frame (so that nothing already on screen moves down when they
// come): its address and headers, or null when it showed nothing.
async function showEarly() {
  const early = window.vuzelEarly;
  const grid = early?.answers.get(early.grid);
  const list = early?.answers.get(early.list);
  if (!content || !grid || !list) return null;
  try {
    const [g, l] = await Promise.all([grid, list]);
    if (!g.res.ok || !l.res.ok || content.firstChild) return null;
    const folder = JSON.parse(l.text);
    const rootIdx = Number(new URL(early.grid, window.location.href).searchParams.get('root_idx'));
    const current = folder.current_path ?? '';
    const nav = document.getElementById('crumbs');
    if (nav) {
      const rootDir = (readJsonBlock('data-root-dirs', []) || [])[rootIdx] || '';
      renderCrumbs(nav, { rootIdx, rootDir, folder: current });
    }
    const box = document.getElementById('subfolders');
    if (box) renderSubfolders(box, { rootIdx, current, names: folder.subfolders || [] });
    showFragment(g.text, rootIdx);
    return { url: early.grid, headers: g.res.headers };
  } catch {
    return null;
  }
}

const early = showEarly();

// Resolves once the first picture of the grid shown from the head's answer is in and painted (or
// 300 ms after it was asked for), with whether there was such a grid: the rest of the page waits
// for it, so that the first pictures come first.
export async function firstPicture() {
  if (!(await early)) return false;
  // A picture counts once its load event has passed: its bytes alone may still wait for the page.
  const asked = Array.from(content.querySelectorAll('.image-item > img[src]'));
  if (!asked.length || asked.some((img) => img.classList.contains('loaded'))) return true;
  await new Promise((resolve) => {
    content.addEventListener('load', resolve, { capture: true, once: true });
    content.addEventListener('error', resolve, { capture: true, once: true });
    setTimeout(resolve, 300);
  });
  await new Promise((resolve) => { requestAnimationFrame(() => setTimeout(resolve, 0)); });
  return true;
}

// Hands the grid shown from the head's answer to the library when it asks for the same address:
// resolves with that answer's headers (once), or with null when it must ask for itself.
export async function takeFirstGrid(url) {
  const shown = await early;
  if (!shown || shown.url !== url || shown.taken) return null;
  shown.taken = true;
  return shown.headers;
}
