// While a modal layer is open (a dialog, an alert, the search palette), the keys are its own:
// the window's shortcuts, the arrows and Escape don't act on what lies under it. Every key
// handler of the page asks here, the window's and an element's alike; React passes a portal's
// events up to the component that drew it, so a dialog drawn from inside a list would otherwise
// move that list too.

/** A layer that takes the keys; one that is closing (`data-state="closed"`) no longer does. */
const LAYER = "[role=dialog], [role=alertdialog]";
const OPEN_LAYER = "[role=dialog]:not([data-state=closed]), [role=alertdialog]:not([data-state=closed])";

/** The topmost open modal layer (layers are drawn in the order they open), or null. */
export function topModalLayer(doc: Document = document): Element | null {
  const open = doc.querySelectorAll(OPEN_LAYER);
  return open.length > 0 ? open[open.length - 1] : null;
}

// Stryker disable all: the page is one document, which every branch finds; they differ only for
// a handler in another document (a frame), which the page does not draw
function documentOf(at: EventTarget | null): Document {
  if (at instanceof Document) return at;
  if (at instanceof Node) return at.ownerDocument ?? document;
  return at !== null && "document" in at ? (at as Window).document : document;
}
// Stryker restore all

/**
 * Whether the handler that got this key may act on it: the key comes from the handler's own
 * layer (the page, or the dialog the handler is in), and that layer is the topmost open one. A
 * key from a dialog that closed as it was pressed (its Escape) still belongs to that dialog.
 */
export function keyIsForHandler(e: { target: EventTarget | null; currentTarget: EventTarget | null }): boolean {
  const home = e.currentTarget instanceof Element ? e.currentTarget.closest(LAYER) : null;
  const from = e.target instanceof Element ? e.target.closest(LAYER) : null;
  if (from !== home) return false;
  return topModalLayer(documentOf(e.currentTarget)) === home;
}
