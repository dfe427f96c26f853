// The view registry: every feature's views. A feature adds its entries in its own `views.ts`
// (shape in services/views.ts) and one line below; what has no entry shows the placeholder.
import { mergeViews } from "../services/views";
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

export const views = mergeViews(
  boardViews,
  chatsViews,
  notificationViews,
  updatesViews,
  aitoolsViews,
  assistantViews,
  attentionViews,
  codingViews,
  computerViews,
);

/** Whether this window has a screen of its own for a sidebar place. */
export function drawnHere(place: SidebarEntry): boolean {
  return place.kind === "section" ? views.sections[place.id] !== undefined : views.modes[place.id] !== undefined;
}
