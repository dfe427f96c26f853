// Keyboard: the modifier shortcuts (Control here, Command on macOS), the arrow keys that move
// through the current list, F6 between the window's regions, and Escape that closes the note or
// clears the selection.
import { keyIsForHandler } from "../../ui/modalLayer";
import type { CommandQueue } from "./commandQueue";
import type { Sidebar } from "./sidebar";
import { shownNote, type ViewStore } from "./view";

type Key = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

/** The command a modifier shortcut runs, or null (1 to 9 are handled apart). */
export function shortcutCommand(e: Key, mac: boolean): string | null {
  const mod = mac ? e.metaKey : e.ctrlKey;
  if (!mod || e.altKey || e.shiftKey || mac) return null;
  const map: Record<string, string> = {
    n: "new-chat",
    r: "refresh",
    f: "find",
    k: "search",
    "\\": "toggle-sidebar",
    j: "toggle-coding-panel",
    ",": "settings",
  };
  return map[e.key.toLowerCase()] ?? null;
}

/** The sidebar entry (0-based) a modifier with a digit picks, or null. */
export function entryShortcut(e: Key, mac: boolean): number | null {
  const mod = mac ? e.metaKey : e.ctrlKey;
  if (!mod || e.altKey || e.shiftKey || !/^[1-9]$/.test(e.key)) return null;
  return Number(e.key) - 1;
}

const TEXT_FIELD = "input, textarea, select, [contenteditable=''], [contenteditable='true']";
// Keys inside these belong to them: menus, tabs and other composite widgets (a dialog's keys are
// its own, whatever has the focus in it: see `keyIsForHandler`).
const OWN_KEYS = "[role=menu], [role=menubar], [role=tablist], [role=radiogroup], [role=combobox], [role=tree], [role=grid]";
const NO_LIST_MOVES = "[data-diagram-canvas], [data-workspace]";

function isTextField(el: Element | null): boolean {
  return el instanceof HTMLElement && (el.isContentEditable || el.closest(TEXT_FIELD) !== null);
}

/** The list column the arrows move in: the one holding the focus, else the first on screen. */
function currentListColumn(doc: Document): HTMLElement | null {
  // Stryker disable next-line OptionalChaining: a page with its body always has an element with the focus
  const focused = doc.activeElement?.closest<HTMLElement>("[data-list-column]");
  if (focused) return focused;
  if (doc.querySelector("[data-full-width-workflow]")) return null;
  return doc.querySelector<HTMLElement>("#view [data-list-column]");
}

/** Moves the selection of the current list by one row; answers whether a row was chosen. */
export function moveInList(doc: Document, down: boolean): boolean {
  const column = currentListColumn(doc);
  if (!column) return false;
  const rows = [...column.querySelectorAll<HTMLElement>("[data-list-row]")];
  if (rows.length === 0) return false;
  const at = rows.findIndex((r) => r.getAttribute("aria-selected") === "true");
  const next = at < 0 ? (down ? 0 : rows.length - 1) : Math.min(rows.length - 1, Math.max(0, at + (down ? 1 : -1)));
  const row = rows[next];
  row.click();
  row.focus();
  row.scrollIntoView?.({ block: "nearest" });
  return true;
}

// The window's regions, in the order F6 visits them: the sidebar, the list, the item beside it.
const REGIONS = ["nav.sidebar", "#view .split-list", "#view .split-detail"];
const FOCUSABLE = "button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex='-1'])";

/** Moves the focus to the next (or previous) region of the window; answers whether it moved. */
export function moveBetweenRegions(doc: Document, back: boolean): boolean {
  const regions = REGIONS.flatMap((q) => [...doc.querySelectorAll<HTMLElement>(q)].slice(0, 1));
  if (regions.length === 0) return false;
  const at = regions.findIndex((r) => r.contains(doc.activeElement));
  const next = regions[at < 0 ? (back ? regions.length - 1 : 0) : (at + (back ? regions.length - 1 : 1)) % regions.length];
  // The place a person left off in the region: its current entry or selected row, else its first control.
  const target =
    next.querySelector<HTMLElement>("[aria-current='page'], [aria-selected='true']") ?? next.querySelector<HTMLElement>(FOCUSABLE);
  if (target) target.focus();
  else {
    next.tabIndex = -1;
    next.focus();
  }
  return true;
}

export interface ShortcutDeps {
  view: ViewStore;
  commands: Pick<CommandQueue, "run">;
  sidebar: Sidebar;
  /** Picks the n-th visible sidebar entry. */
  pickEntry(index: number): void;
  mac: boolean;
}

/** The window's keyboard handler (installed at the start of the interface, in a browser too). */
export function commandShortcuts(d: ShortcutDeps): (e: KeyboardEvent) => void {
  return (e) => {
    // Nothing under an open dialog or the search palette acts on a key.
    if (!keyIsForHandler(e)) return;
    const command = shortcutCommand(e, d.mac);
    const entry = entryShortcut(e, d.mac);
    if (command || entry !== null) {
      if (entry !== null && entry >= d.sidebar.get().entries.length) return;
      e.preventDefault();
      e.stopPropagation();
      if (command) d.commands.run(command);
      else if (entry !== null) d.pickEntry(entry);
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    const target = e.target instanceof Element ? e.target : null;
    if (e.key === "F6") {
      // Stryker disable next-line OptionalChaining,LogicalOperator: a key comes from an element of the page's one document
      if (moveBetweenRegions(target?.ownerDocument ?? document, e.shiftKey)) {
        e.preventDefault();
        e.stopPropagation();
      }
      return;
    }
    if (isTextField(target) || target?.closest(OWN_KEYS)) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      // Stryker disable next-line OptionalChaining: a key comes from an element of the page
      if (target?.closest(NO_LIST_MOVES)) return;
      // Stryker disable next-line OptionalChaining,LogicalOperator: a key comes from an element of the page's one document
      if (moveInList(target?.ownerDocument ?? document, e.key === "ArrowDown")) {
        e.preventDefault();
        e.stopPropagation();
      }
    } else if (e.key === "Escape" && shownNote(d.view.get())) {
      d.view.patch({ note: null });
    } else if (e.key === "Escape" && d.view.get().target) {
      d.view.patch({ target: null });
    }
  };
}
