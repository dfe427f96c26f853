// The view registry: every feature's views, from each feature's `views.ts` (shape in
// services/views.ts), the same registries their entries name (app/features.ts). What has no entry
// shows the placeholder. The registry holds only how to load each view, so the shell has it at
// once; a view of a feature made after the first view (lateFeatures.ts) waits for it.
import { mergeViews, type TargetView, type View, type ViewRegistry } from "../services/views";
import type { ViewState } from "../features/navigation/view";
import { afterLateFeatures } from "../services/lateViews";
import { notificationViews } from "../features/notifications/views";
import { updatesViews } from "../features/updates/views";
import { boardViews } from "../features/board/views";
import { aitoolsViews } from "../features/aitools/views";
import { chatsViews } from "../features/chats/views";
import { assistantViews } from "../features/assistant/views";
import { attentionViews } from "../features/attention/views";
import { computerViews } from "../features/computer/views";
import { codingViews } from "../features/coding/views";

/** The views of the first features (`FIRST_FEATURES`). */
export const firstViews: readonly ViewRegistry[] = [notificationViews, updatesViews, boardViews];
/** The views of the features made later (`LATE_FEATURES`). */
export const lateViews: readonly ViewRegistry[] = [aitoolsViews, chatsViews, assistantViews, attentionViews, computerViews, codingViews];

/**
 * A registry whose every view waits for the features made later; a panel placed in another view
 * (the overview's Needs-you list) waits without asking for them, so the first view draws first.
 */
function waiting(registry: ViewRegistry): ViewRegistry {
  const part = <V extends object>(views?: Partial<Record<string, V>>, asks = true) =>
    views && Object.fromEntries(Object.entries(views).map(([key, view]) => [key, view && afterLateFeatures(view as never, asks)]));
  return {
    sections: part(registry.sections),
    modes: part(registry.modes),
    targets: part(registry.targets),
    settings: part(registry.settings),
    panels: part(registry.panels, false),
  } as ViewRegistry;
}

export const views = mergeViews(...firstViews, ...lateViews.map(waiting));

/** The view a window in this place shows, and the pane beside it for its selection; none where the registry has none. */
export function shownViews(v: Pick<ViewState, "mode" | "section" | "target">): { main?: View; detail?: TargetView } {
  return {
    main: v.mode === "vistrel" ? views.sections[v.section] : views.modes[v.mode],
    detail: v.target ? views.targets[v.target.kind] : undefined,
  };
}

/**
 * Loads the modules of what a window in this place shows, so that its first draw does not wait
 * for them; a module that fails to load is the view's to tell when it draws.
 */
export async function loadShown(v: Pick<ViewState, "mode" | "section" | "target">): Promise<void> {
  const { main, detail } = shownViews(v);
  await Promise.all([main, detail].map((view) => view?.load().catch(() => {})));
}
