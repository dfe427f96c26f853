// A local session's transcript: the items the person sees, and how the agent's updates,
// permission requests and turn ends change them. Agent data is read here, at the boundary;
// everything past these functions is typed.
import { firstText, listOf, record, text, v } from "../../lib/decode";
import { cutText } from "../../lib/text";

export const DETAIL_MAX = 4_000;

export interface PermissionOption {
  optionId: string;
  name: string;
  kind: string;
}
export interface PlanEntry {
  content: string;
  status: string;
}
export type NoticeTone = "muted" | "warning" | "danger";

export type TranscriptItem =
  | { kind: "user"; text: string }
  | { kind: "agent"; text: string }
  | { kind: "thought"; text: string }
  | { kind: "tool"; id: string; title: string; toolKind: string; status: string; detail: string; locations: string[] }
  | { kind: "plan"; entries: PlanEntry[] }
  | { kind: "permission"; requestId: string | number; title: string; options: PermissionOption[]; decided: string | null }
  | { kind: "notice"; text: string; tone: NoticeTone };

const asRecord = (x: unknown) => v.parse(record, x);

/** The text of one content block, or of a list of them (joined with newlines, cut to 4,000). */
export function contentText(content: unknown): string {
  if (Array.isArray(content)) {
    return cutText(
      content
        .map(blockText)
        .filter((t) => t !== "")
        .join("\n"),
      DETAIL_MAX,
    );
  }
  return blockText(content);
}

function blockText(block: unknown): string {
  const b = asRecord(block);
  switch (b.type) {
    case "text":
      return v.parse(text, b.text);
    case "content":
      return contentText(b.content);
    case "diff":
      return `Edited ${v.parse(text, b.path)}`;
    case "resource_link":
      return firstText(b, "name", "uri");
    default:
      return "";
  }
}

const locationsOf = (x: unknown) => v.parse(listOf(record), x).map((l) => v.parse(text, l.path));

/** The transcript after one "session/update"; the same list when nothing changes. */
export function applyUpdate(items: TranscriptItem[], update: Record<string, unknown>): TranscriptItem[] {
  switch (update.sessionUpdate) {
    case "agent_message_chunk":
    case "agent_thought_chunk": {
      const kind = update.sessionUpdate === "agent_message_chunk" ? "agent" : "thought";
      const chunk = contentText(update.content);
      if (!chunk) return items;
      const last = items.at(-1);
      if (last && last.kind === kind) return [...items.slice(0, -1), { kind, text: last.text + chunk }];
      return [...items, { kind, text: chunk }];
    }
    case "tool_call": {
      const item: TranscriptItem = {
        kind: "tool",
        id: v.parse(text, update.toolCallId),
        title: firstText(update, "title") || "Tool",
        toolKind: firstText(update, "kind") || "other",
        status: firstText(update, "status") || "pending",
        detail: contentText(update.content),
        locations: locationsOf(update.locations),
      };
      // Stryker disable next-line ConditionalExpression: only tool items have an id
      const at = items.findIndex((i) => i.kind === "tool" && i.id === item.id);
      return at < 0 ? [...items, item] : items.map((i, n) => (n === at ? item : i));
    }
    case "tool_call_update": {
      const id = v.parse(text, update.toolCallId);
      // Stryker disable next-line ConditionalExpression: only tool items have an id
      const at = items.findIndex((i) => i.kind === "tool" && i.id === id);
      const old = items[at];
      // Stryker disable next-line ConditionalExpression: the item found is a tool's (the check tells the type)
      if (!old || old.kind !== "tool") return items;
      // Stryker disable next-line ConditionalExpression: no content reads as no text
      const detail = update.content !== undefined ? contentText(update.content) : "";
      const next: TranscriptItem = {
        ...old,
        ...(typeof update.title === "string" ? { title: update.title } : {}),
        ...(typeof update.status === "string" ? { status: update.status } : {}),
        ...(detail ? { detail } : {}),
        ...(update.locations !== undefined ? { locations: locationsOf(update.locations) } : {}),
      };
      return items.map((i, n) => (n === at ? next : i));
    }
    case "plan": {
      const entries = Array.isArray(update.entries)
        ? update.entries.map((e) => {
            const r = asRecord(e);
            return { content: v.parse(text, r.content), status: v.parse(text, r.status) };
          })
        : [];
      let at = -1;
      items.forEach((i, n) => {
        if (i.kind === "plan") at = n;
      });
      const plan: TranscriptItem = { kind: "plan", entries };
      return at < 0 ? [...items, plan] : items.map((i, n) => (n === at ? plan : i));
    }
    default:
      return items;
  }
}

/** The permission item for a "session/request_permission" request. */
export function permissionItem(requestId: string | number, params: Record<string, unknown>): TranscriptItem {
  const toolCall = asRecord(params.toolCall);
  return {
    kind: "permission",
    requestId,
    title: firstText(toolCall, "title") || "The agent wants to use a tool",
    options: v.parse(listOf(record), params.options).map((o) => ({
      optionId: v.parse(text, o.optionId),
      name: v.parse(text, o.name),
      kind: v.parse(text, o.kind),
    })),
    decided: null,
  };
}

/** The notice for a turn that ended other than normally, or null. */
export function stopNotice(reason: string): string | null {
  switch (reason) {
    case "end_turn":
      return null;
    case "cancelled":
      return "Stopped.";
    case "max_tokens":
      return "Stopped: reply too long.";
    case "max_turn_requests":
      return "Stopped: too many steps.";
    case "refusal":
      return "The agent declined.";
    default:
      return `Stopped (${reason}).`;
  }
}

/** Why an agent ended, from the end of its standard error. */
export function failureText(label: string, stderrTail: string): string {
  if (/login|auth|not logged/i.test(stderrTail)) {
    return `${label} isn’t signed in on this computer. Sign in with its own app or CLI, then start again.`;
  }
  const lines = stderrTail
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
  if (lines.length) return `${label} stopped: ${lines.slice(-3).join(" · ")}`;
  return `${label} stopped before it was ready.`;
}

/** The number of permission requests still waiting for an answer. */
// Stryker disable next-line ConditionalExpression: only permission items have a decision
export const openPermissions = (items: TranscriptItem[]) => items.filter((i) => i.kind === "permission" && i.decided === null).length;
