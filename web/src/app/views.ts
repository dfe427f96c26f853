// The view registry: which view each section, workspace mode, target kind and settings page
// shows. Views load when first shown. A feature adds its entries in its own `views.ts` and one
// line below; what has no entry shows the placeholder.
import type { LazyView } from "../lib/lazyView";
import type { OpenTarget, Section, TargetKind, WorkspaceMode } from "../session/state";
import type { SettingsPage } from "./compose";
import type { SidebarEntry } from "../features/navigation/sidebar";
import { assistantViews } from "../features/assistant/views";
import { attentionViews } from "../features/attention/views";
import { boardViews } from "../features/board/views";
import { chatsViews } from "../features/chats/views";
import { notificationViews } from "../features/notifications/views";
import { updatesViews } from "../features/updates/views";
import { aitoolsViews } from "../features/aitools/views";
import { codingViews } from "../features/coding/views";
import { computerViews } from "../features/computer/views";

export type View = LazyView;
/** Places inside another feature's view where a feature shows a panel of its own. */
export type PanelSlot = "overview" | "settings.notifications";
export type TargetView = LazyView<{ target: OpenTarget }>;

export interface ViewRegistry {
  /** The view of a section (workspace mode "vistrel"). */
  sections?: Partial<Record<Section, View>>;
  /** The view of any other workspace mode. */
  modes?: Partial<Record<WorkspaceMode, View>>;
  /** The pane that shows the selected item beside its section's list. */
  targets?: Partial<Record<TargetKind, TargetView>>;
  settings?: Partial<Record<SettingsPage, View>>;
  /** A panel shown in a slot of another view. */
  panels?: Partial<Record<PanelSlot, View>>;
}

function merge(...parts: ViewRegistry[]): Required<ViewRegistry> {
  const out: Required<ViewRegistry> = { sections: {}, modes: {}, targets: {}, settings: {}, panels: {} };
  for (const p of parts) {
    Object.assign(out.sections, p.sections);
    Object.assign(out.modes, p.modes);
    Object.assign(out.targets, p.targets);
    Object.assign(out.settings, p.settings);
    Object.assign(out.panels, p.panels);
  }
  return out;
}

export const views = merge(
  boardViews, chatsViews, notificationViews, updatesViews, aitoolsViews, assistantViews, attentionViews, codingViews,
  computerViews,
);

/** Whether this window has a screen of its own for a sidebar place. */
export function drawnHere(place: SidebarEntry): boolean {
  return place.kind === "section" ? views.sections[place.id] !== undefined : views.modes[place.id] !== undefined;
}
