// The two moments the library waits for: the first folder's first answer on screen (or failed to
// show), and the rest of the page set up, so that the cards answer.
export let firstShown;
export const firstShowDone = new Promise((r) => { firstShown = r; });

export let pageReady;
export const ready = new Promise((r) => { pageReady = r; });
