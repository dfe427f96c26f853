// What the navigation trail keeps of a view, and how it reads and restores it.
import type { TrailSnapshot } from "../lib/trail";
import type { OpenTarget, Section, WorkspaceMode } from "./places";

export interface ViewSnapshot extends TrailSnapshot {
  mode: WorkspaceMode;
  section: Section;
  target: OpenTarget | null;
  conversationId: string | null;
}
