// The viewer owns one history entry while open, so that Back (the browser's or the phone's) closes
// the viewer and nothing else, and a viewer closed from the page takes its entry away again.
export function createViewerHistory(dialog, close) {
  let backPending = false;
  let pushWhenBack = false;

  window.addEventListener('popstate', () => {
    if (backPending) {
      backPending = false;
      // Opened again before the Back of the last closing arrived: the entry comes back after it.
      if (pushWhenBack && dialog.open) history.pushState({ vuzelViewer: true }, '', window.location.href);
      pushWhenBack = false;
      return;
    }
    if (dialog.open && !history.state?.vuzelViewer) close();
  });

  return {
    opened() {
      if (backPending) pushWhenBack = true;
      else history.pushState({ vuzelViewer: true }, '', window.location.href);
    },
    // Closed from the page (button, Esc, swipe): Back afterwards leaves the folder as it should.
    closed() {
      if (history.state?.vuzelViewer) {
        backPending = true;
        history.back();
      }
    },
  };
}
