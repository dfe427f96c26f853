// Elements marked as window handles move the window when dragged and maximize it on a double click.
import { isDesktopApp, plugin, WINDOW_LABEL } from "./index";

/** The attribute that marks an element as a window handle. */
export const DRAG_REGION_ATTRIBUTE = "data-drag-region";
export const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" } as const;

const INTERACTIVE = "a, button, input, textarea, select, [role=button], [role=menuitem], [contenteditable=true]";

function handleOf(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest(INTERACTIVE)) return false;
  return target.closest(`[${DRAG_REGION_ATTRIBUTE}]`) !== null;
}

/** Installs the window-handle behaviour for the whole page; answers its removal. */
export function installDragRegions(doc: Document = document): () => void {
  if (!isDesktopApp()) return () => {};
  const down = (e: MouseEvent) => {
    if (e.button !== 0 || !handleOf(e.target)) return;
    if (e.detail === 2) void plugin("plugin:window|internal_toggle_maximize", { label: WINDOW_LABEL }).catch(() => {});
    else void plugin("plugin:window|start_dragging", { label: WINDOW_LABEL }).catch(() => {});
  };
  doc.addEventListener("mousedown", down);
  return () => doc.removeEventListener("mousedown", down);
}
