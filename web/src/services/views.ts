// The view registry's shape: which view each section, workspace mode, target kind, settings page
// and panel slot shows. A feature fills its entries in its own `views.ts`; app/views.ts joins
// them. Views load when first shown.
import type { LazyView } from "../lib/lazyView";
import type { OpenTarget, Section, TargetKind, WorkspaceMode } from "../session/places";

export type View = LazyView;
/** Places inside another feature's view where a feature shows a panel of its own. */
export type PanelSlot = "overview" | "settings.notifications";
export type TargetView = LazyView<{ target: OpenTarget }>;

export type SettingsPage = "ai-tools" | "computer-use" | "voice" | "notifications" | "about";
export const SETTINGS_PAGES: SettingsPage[] = ["ai-tools", "computer-use", "voice", "notifications", "about"];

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

/** Every feature's entries in one registry. */
export function mergeViews(...parts: ViewRegistry[]): Required<ViewRegistry> {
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
