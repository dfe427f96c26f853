// Every desktop notification this app sends: its id (which names what a click opens), its
// title and its body. One function per source, so the texts live in one place (those of the
// first features, the decisions' and the test's, in decisionTexts.ts).
import { collapseSpace, cutText, ellipsize } from "../../lib/text";
import type { DesktopNotification } from "./decisionTexts";
export type { DesktopNotification } from "./decisionTexts";

/** Titles that say nothing about a conversation; its preview stands in for them. */
const PLACEHOLDER_TITLES = new Set(["merovant agent run", "new conversation", "new chat", "untitled"]);

export interface SharedConversation {
  id: string;
  title: string;
  preview: string | null;
  ownerName: string | null;
}

/** The name a shared conversation goes by in its notification. */
export function sharedTitle(c: SharedConversation): string {
  const title = c.title.trim();
  if (title && !PLACEHOLDER_TITLES.has(title.toLowerCase())) return title;
  return cutText(collapseSpace(c.preview ?? ""), 60) || "New chat";
}

export function sharedConversation(c: SharedConversation): DesktopNotification {
  return {
    id: `chat-shared:${c.id}`,
    title: "Shared with you",
    body: `${c.ownerName || "Someone"} shared “${sharedTitle(c)}” with you`,
  };
}

/** A Needs-you item announced on its own. */
export function attentionItem(id: string, severity: "critical" | "warning", text: string): DesktopNotification {
  return { id: `attention:${id}`, title: severity === "critical" ? "Needs you now" : "Needs you", body: text };
}

export function attentionSummary(texts: string[], count: number): DesktopNotification {
  return { id: "attention:summary", title: `${count} things need you`, body: texts.slice(0, 3).join(" · ") };
}

export function attentionBrief(fresh: number, resolved: number): DesktopNotification {
  return { id: "attention:brief", title: "While you were away", body: `${fresh} new · ${resolved} resolved` };
}

/** A chat app message: whitespace made single blanks, cut at 160 characters. */
export function chatMessage(m: {
  chatAppId: string;
  chatAppName: string;
  channelId: string;
  channelName: string | null;
  messageId: string;
  author: string;
  text: string;
  direct: boolean;
}): DesktopNotification {
  const body = collapseSpace(m.text);
  return {
    id: `plim:${m.chatAppId}:${m.channelId}:${m.messageId}`,
    title: m.direct ? `${m.author} · ${m.chatAppName}` : `${m.author} in #${m.channelName ?? ""} · ${m.chatAppName}`,
    body: body ? ellipsize(body, 160, 157) : "New message",
  };
}

export function workflowRun(
  entryKey: string,
  title: string,
  outcome: { failed: false } | { failed: true; reason: string | null },
): DesktopNotification {
  return outcome.failed
    ? { id: `workflow:${entryKey}`, title: `${title} failed`, body: outcome.reason || "Open it to see what went wrong." }
    : { id: `workflow:${entryKey}`, title: `${title} finished`, body: "Open it to see the result." };
}

/** One ticket of an assistant conversation's coding work, as the coding panel reads it. */
export interface CodingTicket {
  uuid: string;
  title: string;
  pullRequest: number | null;
  failedChecks: string[];
  /** "blocked", "failed", "merged", "done" or any other stage. */
  stage: string;
  deliveryUuid: string | null;
}

export interface CodingState {
  /** The person's role in the conversation ("viewer" sees no plan notifications). */
  role: string | null;
  pendingPlans: { envelopeUuid: string; title: string | null }[];
  tickets: CodingTicket[];
}

/** The coding events of a conversation's state: key, title and body of each. */
export function codingEvents(state: CodingState): { key: string; title: string; body: string }[] {
  const out: { key: string; title: string; body: string }[] = [];
  if (state.role !== "viewer") {
    for (const p of state.pendingPlans) {
      out.push({ key: `plan:${p.envelopeUuid}`, title: "Plan waiting for you", body: p.title || "A new plan is ready to review" });
    }
  }
  for (const t of state.tickets) {
    if (t.pullRequest !== null) out.push({ key: `pr:${t.uuid}:${t.pullRequest}`, title: `PR #${t.pullRequest} opened`, body: t.title });
    if (t.failedChecks.length > 0) {
      out.push({
        key: `red:${t.uuid}:${t.pullRequest ?? ""}:${t.failedChecks.join(",")}`,
        title: "Checks failing",
        body: `${t.title}: ${t.failedChecks.slice(0, 3).join(", ")}`,
      });
    }
    if (t.stage === "blocked" || t.stage === "failed") {
      out.push({
        key: `blocked:${t.uuid}:${t.deliveryUuid ?? ""}`,
        title: t.stage === "failed" ? "Delivery failed" : "Work blocked",
        body: t.title,
      });
    }
    if (t.stage === "merged" || t.stage === "done") out.push({ key: `merged:${t.uuid}`, title: "Merged", body: t.title });
  }
  return out;
}

/** A conversation id as coding notification ids carry it: without hyphens, lower-case. */
export const codingConversationKey = (conversationId: string) => conversationId.replace(/-/g, "").toLowerCase();

/** A local coding session asks for the person's OK while the window has no focus. */
export const localSessionNeedsOk = (handle: string, label: string, toolTitle: string): DesktopNotification => ({
  id: `acp:${handle}`,
  title: `${label} needs your OK`,
  body: toolTitle || "Permission requested",
});

/** A local coding session finished a turn while the window has no focus. */
export const localSessionFinished = (handle: string, label: string, prompt: string): DesktopNotification => ({
  id: `acp:${handle}`,
  title: `${label} finished`,
  body: cutText(prompt, 80),
});

/** A platform ticket started running in a local session on this computer. */
export const localTicketStarted = (handle: string, label: string, title: string, author: string | null): DesktopNotification => ({
  id: `acp:${handle}`,
  title: `${label} started a Merovant task on this computer`,
  body: author ? `${ellipsize(collapseSpace(title), 120)} · from ${author}` : ellipsize(collapseSpace(title), 120),
});
