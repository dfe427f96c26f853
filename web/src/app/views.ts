// The view registry: every feature's views, from each feature's `views.ts` (shape in
// services/views.ts), the same registries their entries name (app/features.ts). What has no entry
// shows the placeholder. The registry holds only how to load each view, so the shell has it at
// once; a view of a feature made after the first view (lateFeatures.ts) waits for it.
import { mergeViews, type ViewRegistry } from "../services/views";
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
