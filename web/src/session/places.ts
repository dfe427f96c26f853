// The window's places, in the words every layer shares: its sections and workspace modes, and
// what a link, a tray choice or a notification opens.

export type Section =
  | "overview"
  | "decisions"
  | "activity"
  | "tickets"
  | "workflows"
  | "coding"
  | "runners"
  | "connections"
  | "models"
  | "organization"
  | "vault"
  | "registry"
  | "apps"
  | "agents"
  | "quality"
  | "chat"
  | "plim";
export const SECTIONS: Section[] = [
  "overview",
  "decisions",
  "activity",
  "tickets",
  "workflows",
  "coding",
  "runners",
  "connections",
  "models",
  "organization",
  "vault",
  "registry",
  "apps",
  "agents",
  "quality",
  "chat",
  "plim",
];
export type WorkspaceMode = "vistrel" | "tickets" | "staff" | "apps" | "media" | "runners" | "registry" | "quality" | "billing" | "sovalt";
export const WORKSPACE_MODES: WorkspaceMode[] = [
  "vistrel",
  "tickets",
  "staff",
  "apps",
  "media",
  "runners",
  "registry",
  "quality",
  "billing",
  "sovalt",
];
/** Sections that switch the workspace mode instead. */
export const MODE_SECTIONS: Partial<Record<Section, WorkspaceMode>> = {
  apps: "apps",
  agents: "staff",
  registry: "registry",
  quality: "quality",
  tickets: "tickets",
  coding: "tickets",
  runners: "runners",
};

/** What a link, a tray choice or a notification opens. */
export type TargetKind = "decision" | "session" | "chat" | "app" | "section" | "agent";
export const TARGET_KINDS: TargetKind[] = ["decision", "session", "chat", "app", "section"];
export interface OpenTarget {
  kind: TargetKind;
  id: string;
}

/** Where an app chat opens: a channel and, in it, a thread. */
export interface PlimDeepLink {
  chatId: string;
  channel?: string;
  thread?: string;
}
