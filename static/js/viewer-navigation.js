// Which card the viewer shows, and moving from it through the grid's cards: a step at a time
// (past the last card shown, the grid's next step is fetched first), to either end, or on to the
// neighbour when the shown card goes.
export function createNavigation(library, { isOpen, show }) {
  let currentRel = null;
  // Position of the shown card, so that after a deletion the neighbour takes its place.
  let lastIndex = 0;

  const indexIn = (list) => list.findIndex((c) => c.dataset.filePath === currentRel);

  function goTo(card) {
    currentRel = card.dataset.filePath;
    show();
  }

  return {
    get rel() { return currentRel; },

    // Makes `card` the shown one; the caller shows it.
    set(card) { currentRel = card.dataset.filePath; },

    clear() { currentRel = null; },

    // The grid's cards and where the shown one is among them (-1 once it is gone).
    locate() {
      const list = library.cards();
      const i = indexIn(list);
      if (i >= 0) lastIndex = i;
      return { list, i };
    },

    async step(delta) {
      let list = library.cards();
      const i = indexIn(list);
      if (!list[i + delta] && delta > 0 && library.hasMore) {
        await library.loadMore();
        if (!isOpen()) return;
        list = library.cards();
      }
      const next = list[i + delta];
      if (!next) return;
      goTo(next);
    },

    // To the first card, or with a negative index to the last.
    jump(i) {
      const list = library.cards();
      const card = i < 0 ? list[list.length - 1] : list[i];
      if (!card) return;
      goTo(card);
    },

    // The shown card is gone: its neighbour takes its place rather than the viewer closing.
    followRemoval() {
      const list = library.cards();
      if (indexIn(list) < 0) {
        const fallback = lastIndex < list.length ? list[lastIndex] : list[list.length - 1];
        if (fallback) currentRel = fallback.dataset.filePath;
      }
    },
  };
}
