// The view registry: which view each section, workspace mode, target kind and settings page
// shows. Views load when first shown. A feature adds its entries in its own `views.ts` and one
// line below; what has no entry shows the placeholder.
import type { ComponentType, LazyExoticComponent } from "react";
import type { OpenTarget, Section, TargetKind, WorkspaceMode } from "../session/state";
import type { SettingsPage } from "./compose";
import { boardViews } from "../features/board/views";
import { chatsViews } from "../features/chats/views";
import { notificationViews } from "../features/notifications/views";
import { settingsViews } from "../features/settings/views";
import { aitoolsViews } from "../features/aitools/views";

export type View = LazyExoticComponent<ComponentType>;
export type TargetView = LazyExoticComponent<ComponentType<{ target: OpenTarget }>>;

export interface ViewRegistry {
  /** The view of a section (workspace mode "vistrel"). */
  sections?: Partial<Record<Section, View>>;
  /** The view of any other workspace mode. */
  modes?: Partial<Record<WorkspaceMode, View>>;
  /** The pane that shows the selected item beside its section's list. */
  targets?: Partial<Record<TargetKind, TargetView>>;
  settings?: Partial<Record<SettingsPage, View>>;
}

function merge(...parts: ViewRegistry[]): Required<ViewRegistry> {
  const out: Required<ViewRegistry> = { sections: {}, modes: {}, targets: {}, settings: {} };
  for (const p of parts) {
    Object.assign(out.sections, p.sections);
    Object.assign(out.modes, p.modes);
    Object.assign(out.targets, p.targets);
    Object.assign(out.settings, p.settings);
  }
  return out;
}

export const views = merge(boardViews, chatsViews, notificationViews, settingsViews, aitoolsViews);
