// What decides that something is new enough to tell the person: shared assistant conversations
// and the coding events of a conversation; the decisions on the board in decisions.ts.
import { notifyLogged, type Notify } from "./decisions";
import { listOf, record, v } from "../../lib/decode";
import { persistedFamily } from "../../lib/persisted";
import type { Toasts } from "../../lib/toasts";
import { codingConversationKey, codingEvents, sharedConversation, type CodingState, type SharedConversation } from "./texts";

export type { Notify } from "./decisions";

export const SHARED_SEEN_LIMIT = 500;
export const SHARED_TOAST_MS = 6_000;
const sharedSeen = persistedFamily("chat.sharedSeen.", v.nullable(listOf(v.string())), () => null);

/**
 * After a load of the conversation lists: every shared conversation not seen before is
 * announced, except on the first run for the organization ({org} as the caller holds it,
 * or null for none), which only remembers them.
 */
export function announceShared(organization: string | null, shared: SharedConversation[], notify: Notify, toasts: Toasts): void {
  // Stryker disable next-line StringLiteral: the stored list's name without an organization; another name only starts that list afresh, silently
  const stored = sharedSeen(organization ?? "none");
  const seen = stored.get();
  if (seen) {
    const known = new Set(seen);
    const fresh = shared.filter((c) => !known.has(c.id));
    for (const c of fresh) void notifyLogged(notify)(sharedConversation(c));
    if (fresh.length > 0) {
      const text = fresh.length === 1 ? sharedConversation(fresh[0]).body : `${fresh.length} chats were shared with you.`;
      toasts.info(text, { durationMs: SHARED_TOAST_MS });
    }
  }
  const ids = [...new Set([...(seen ?? []), ...shared.map((c) => c.id)])];
  stored.set(ids.slice(-SHARED_SEEN_LIMIT));
}

export const CODING_SEEN_LIMIT = 600;
const codingSeen = persistedFamily("zanCoding.seen.", record, () => ({}));

/**
 * Each time a conversation's coding state is loaded: events not seen before are notified,
 * except at the conversation's first load, which only remembers them.
 */
export function announceCodingEvents(organization: string | null, conversationId: string, state: CodingState, notify: Notify): void {
  // Stryker disable next-line StringLiteral: the stored list's name without an organization; another name only starts that list afresh, silently
  const stored = codingSeen(organization ?? "none");
  const seen: Record<string, unknown> = { ...stored.get() };
  const conversation = codingConversationKey(conversationId);
  const initKey = `init:${conversation}`;
  const firstLoad = !(initKey in seen);
  for (const e of codingEvents(state)) {
    if (e.key in seen) continue;
    // Stryker disable next-line StringLiteral: only the keys are read
    seen[e.key] = "1";
    if (!firstLoad) void notifyLogged(notify)({ id: `coding:${conversation}:${e.key}`, title: e.title, body: e.body });
  }
  // Stryker disable next-line StringLiteral: only the keys are read
  seen[initKey] = "1";
  const keys = Object.keys(seen);
  // Stryker disable next-line ConditionalExpression,EqualityOperator,StringLiteral: within the limit the cut keeps every key, and only the keys are read
  stored.set(keys.length > CODING_SEEN_LIMIT ? Object.fromEntries(keys.slice(-CODING_SEEN_LIMIT).map((k) => [k, "1"])) : seen);
}
