// The sidebar: shown in full or hidden, and the entries it shows (Control with 1 to 9 picks one).
import { storage } from "../../lib/storage";
import { Store } from "../../lib/store";
import type { Section, WorkspaceMode } from "../../session/state";

export const SIDEBAR_MODE_KEY = "layout.sidebar.mode";
export type SidebarMode = "full" | "hidden";
export type SidebarEntry = { kind: "section"; id: Section } | { kind: "mode"; id: WorkspaceMode };

export class Sidebar extends Store<{ mode: SidebarMode; entries: SidebarEntry[] }> {
  constructor() {
    super({ mode: storage.get(SIDEBAR_MODE_KEY) === "hidden" ? "hidden" : "full", entries: [] });
  }
  setMode(mode: SidebarMode): void {
    storage.set(SIDEBAR_MODE_KEY, mode);
    this.patch({ mode });
  }
  toggle(): void {
    this.setMode(this.get().mode === "hidden" ? "full" : "hidden");
  }
  /** The shell tells which entries it shows, in order. */
  showEntries(entries: SidebarEntry[]): void {
    const current = this.get().entries;
    if (current.length === entries.length && current.every((e, i) => e.kind === entries[i].kind && e.id === entries[i].id)) return;
    this.patch({ entries });
  }
}
