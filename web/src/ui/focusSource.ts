// Where the focus last came from: the keys or a pointer. The focus ring shows only for the
// keyboard: after Tab, and after a move a key started (F6 between regions, Escape back to the
// row, a dialog closed by a key handing the focus back), never after a click, even when the
// click makes the page move the focus itself (a saved dialog handing it to the view). Engines
// differ on whether `:focus-visible` holds after a script moves the focus, so the page keeps the
// answer itself, as `data-focus-from` on the root element ("keys" or "pointer").

const MODIFIERS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "CapsLock", "OS"]);

/** Follows the keyboard and the pointer on `win`; answers the function that stops it. */
export function trackFocusSource(win: Window = window): () => void {
  const root = win.document.documentElement;
  const set = (from: "keys" | "pointer") => {
    // Stryker disable next-line ConditionalExpression: only spares the page a write of the value it holds
    if (root.dataset.focusFrom !== from) root.dataset.focusFrom = from;
  };
  // Until the pointer is used, the keyboard is: a window that opens puts its ring where it starts.
  set("keys");
  const onKey = (e: KeyboardEvent) => {
    if (!MODIFIERS.has(e.key)) set("keys");
  };
  const onPointer = () => set("pointer");
  // Captured, so that the source is known before any handler of the key or click moves the focus.
  win.addEventListener("keydown", onKey, true);
  win.addEventListener("pointerdown", onPointer, true);
  win.addEventListener("mousedown", onPointer, true);
  return () => {
    win.removeEventListener("keydown", onKey, true);
    win.removeEventListener("pointerdown", onPointer, true);
    win.removeEventListener("mousedown", onPointer, true);
  };
}
