// Elements marked as window handles move the window when dragged and maximize it on a double
// click. The move starts only once the pointer travelled a few pixels with the button held (a
// plain click must not glue the window to the pointer), and never from text the person may
// select.
import { isDesktopApp, plugin, WINDOW_LABEL } from "./index";

/** The attribute that marks an element as a window handle. */
export const DRAG_REGION_ATTRIBUTE = "data-drag-region";
export const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" } as const;

/** How far the pointer moves, in CSS pixels, before a press on a handle becomes a drag. */
export const DRAG_THRESHOLD_PX = 4;

const INTERACTIVE = "a, button, input, textarea, select, summary, details, [role=button], [role=menuitem], [contenteditable=true]";

function userSelect(el: Element): string {
  const style = getComputedStyle(el) as CSSStyleDeclaration & { webkitUserSelect?: string };
  // Engines answer through one form or another; the tests' document only through the value.
  // Stryker disable next-line LogicalOperator,ConditionalExpression,StringLiteral: each form reads the same value where it answers
  return style.userSelect || style.webkitUserSelect || style.getPropertyValue("user-select") || "auto";
}

/** Whether a press on `el` lands on text the person may select. */
function onSelectableText(el: Element, handle: Element): boolean {
  for (let at: Element | null = el; at; at = at === handle ? null : at.parentElement) {
    const value = userSelect(at);
    if (value === "none") return false;
    if (value !== "auto") return true;
  }
  // Stryker disable next-line StringLiteral: a text node always has its text
  return [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? "").trim() !== "");
}

/** The handle a press starts from, or null when it is no handle press. */
function handleOf(target: EventTarget | null): Element | null {
  if (!(target instanceof Element) || target.closest(INTERACTIVE)) return null;
  const handle = target.closest(`[${DRAG_REGION_ATTRIBUTE}]`);
  return handle && !onSelectableText(target, handle) ? handle : null;
}

/** Installs the window-handle behaviour for the whole page; answers its removal. */
export function installDragRegions(doc: Document = document): () => void {
  // Stryker disable next-line ConditionalExpression: in a browser a drag's call fails at once and is ignored
  if (!isDesktopApp()) return () => {};
  let pressed: { x: number; y: number } | null = null;
  const down = (e: MouseEvent) => {
    pressed = null;
    if (e.button !== 0 || !handleOf(e.target)) return;
    if (e.detail === 2) void plugin("plugin:window|internal_toggle_maximize", { label: WINDOW_LABEL }).catch(() => {});
    else pressed = { x: e.clientX, y: e.clientY };
  };
  const move = (e: MouseEvent) => {
    if (!pressed) return;
    if ((e.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.hypot(e.clientX - pressed.x, e.clientY - pressed.y) < DRAG_THRESHOLD_PX) return;
    pressed = null;
    void plugin("plugin:window|start_dragging", { label: WINDOW_LABEL }).catch(() => {});
  };
  const up = () => (pressed = null);
  doc.addEventListener("mousedown", down);
  doc.addEventListener("mousemove", move);
  doc.addEventListener("mouseup", up);
  return () => {
    doc.removeEventListener("mousedown", down);
    doc.removeEventListener("mousemove", move);
    // Stryker disable next-line StringLiteral: a release left heard only forgets a press that is no longer looked at
    doc.removeEventListener("mouseup", up);
  };
}
