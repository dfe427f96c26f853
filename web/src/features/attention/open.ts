// Where a Needs-you item is fixed, and the message that hands an item to a ZAN conversation.
import { collapseSpace, cutText } from "../../lib/text";
import type { AttentionItem } from "./model";

export type Destination =
  | { kind: "chat"; text: string; title: string }
  | { kind: "decisions" }
  | { kind: "agent"; configUuid: string | null }
  | { kind: "connections"; connectionUuid: string | null }
  | { kind: "media" }
  | { kind: "billing" }
  | { kind: "link"; url: string };

const TITLE_CHARS = 60;
export const SEND_TO_ZAN_ASK = "Find out why this is happening and fix the cause.";
const CLOSING =
  "Look these up yourself with the references above. Fix what you can through the platform’s workflows and tell me what you changed. If a step can only be done by me, tell me exactly which step and why.";

const inputText = (input: Record<string, unknown>, key: string) =>
  typeof input[key] === "string" && input[key] ? (input[key] as string) : null;

export function destinationOf(item: AttentionItem): Destination {
  const title = cutText(item.text, TITLE_CHARS);
  const a = item.action;
  if (!a) return { kind: "chat", text: item.text, title };
  if (a.kind === "ask") return { kind: "chat", text: a.text, title };
  if (a.kind === "link") return { kind: "link", url: a.url };
  const type = a.workflowType;
  if (type === "staff.list-founder-queue") return { kind: "decisions" };
  if (type.startsWith("data.agents.") || type.startsWith("agents."))
    return { kind: "agent", configUuid: inputText(a.input, "agent_config_uuid") };
  if (type.startsWith("connection.")) return { kind: "connections", connectionUuid: inputText(a.input, "connection_uuid") };
  if (type.startsWith("data.media.") || type.startsWith("media.")) return { kind: "media" };
  if (type.startsWith("subscription.")) return { kind: "billing" };
  const text = a.kind === "card" ? `Show me ${a.title || item.text}` : a.text || item.text;
  return { kind: "chat", text, title };
}

/** The title of the conversation "Send to ZAN" opens. */
export const sendToZanTitle = (item: AttentionItem) => cutText(collapseSpace(item.text), TITLE_CHARS);

/** The first message of a conversation an item is handed to: what it is, the ask, the facts and the ids to look up. */
export function handoffMessage(item: AttentionItem, ask: string): string {
  const lines = [item.text, "", ask];
  const facts: [string, string | null][] = [
    ["Severity", item.severity],
    ["Detail", item.detail],
    ["How many", item.count === null ? null : String(item.count)],
    ["Since", item.since],
    ["Area", item.label],
  ];
  // The severity is always among them.
  const shown = facts.filter((f): f is [string, string] => !!f[1]);
  lines.push("", "What I see:", ...shown.map(([label, value]) => `- ${label}: ${value}`));
  const refs = [`- Needs-you item: ${item.id}`];
  const a = item.action;
  const json = (input: Record<string, unknown>) => JSON.stringify(input);
  if (a?.kind === "card") {
    refs.push(`- Where ZAN found it: ${a.workflowType}`);
    if (Object.keys(a.input).length > 0) refs.push(`- With input: ${json(a.input)}`);
  } else if (a?.kind === "form") {
    refs.push(`- Workflow that fixes it: ${a.workflowType}`, `- With input: ${json(a.input)}`);
  } else if (a?.kind === "link") {
    refs.push(`- Link: ${a.url}`);
  }
  lines.push("", "References:", ...refs, "", CLOSING);
  return lines.join("\n");
}
