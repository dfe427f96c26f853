// The Needs-you items as the organization's Home surface sends them, decoded by their rules (an
// item that breaks one is dropped), their order, and which of them the person ever sees.
import { listOf, optText, record, v, type Schema } from "../../lib/decode";

export type Severity = "critical" | "warning" | "info" | "step";
export const SEVERITIES: Severity[] = ["critical", "warning", "info", "step"];
export type Urgent = "critical" | "warning";

export type AttentionAction =
  | { kind: "ask"; text: string }
  | { kind: "link"; url: string }
  | { kind: "form"; workflowType: string; input: Record<string, unknown>; text: string | null }
  | { kind: "card"; workflowType: string; input: Record<string, unknown>; title: string | null };

export interface AttentionItem {
  id: string;
  severity: Severity;
  text: string;
  detail: string | null;
  since: string | null;
  count: number | null;
  label: string;
  action: AttentionAction | null;
}

export type Heartbeat = "active" | "paused" | "off" | "pending" | "failed" | "unknown";

const nonBlank = v.pipe(
  v.string(),
  v.check((s) => s.trim() !== ""),
);
const nonEmpty = v.pipe(v.string(), v.nonEmpty());
const optNonEmpty = v.fallback(v.optional(nonEmpty), undefined);
const inputRecord = v.fallback(v.record(v.string(), v.unknown()), () => ({}));

const actionSchema: Schema<AttentionAction> = v.variant("kind", [
  v.pipe(
    v.object({ kind: v.literal("ask"), text: nonEmpty }),
    v.transform((a): AttentionAction => ({ kind: "ask", text: a.text })),
  ),
  v.pipe(
    v.object({ kind: v.literal("link"), url: v.pipe(v.string(), v.startsWith("https://")) }),
    v.transform((a): AttentionAction => ({ kind: "link", url: a.url })),
  ),
  v.pipe(
    v.object({ kind: v.literal("form"), workflow_type: nonEmpty, input: inputRecord, text: optText }),
    v.transform((a): AttentionAction => ({ kind: "form", workflowType: a.workflow_type, input: a.input, text: a.text })),
  ),
  v.pipe(
    v.object({
      kind: v.literal("card"),
      source: v.object({ workflow_type: nonEmpty, input: inputRecord, view: v.fallback(v.object({ title: optText }), { title: null }) }),
    }),
    v.transform((a): AttentionAction => ({
      kind: "card",
      workflowType: a.source.workflow_type,
      input: a.source.input,
      title: a.source.view.title,
    })),
  ),
]);

export const itemSchema: Schema<AttentionItem> = v.pipe(
  v.object({
    id: nonBlank,
    severity: v.picklist(SEVERITIES),
    text: nonEmpty,
    detail: optNonEmpty,
    since: optNonEmpty,
    count: v.fallback(v.optional(v.pipe(v.number(), v.finite())), undefined),
    label: v.fallback(v.string(), ""),
    // An action that breaks its rule counts as absent; the item stays.
    action: v.fallback(v.optional(actionSchema), undefined),
  }),
  v.transform((i): AttentionItem => ({
    id: i.id,
    severity: i.severity,
    text: i.text,
    detail: i.detail ?? null,
    since: i.since ?? null,
    count: i.count === undefined ? null : Math.trunc(i.count),
    label: i.label,
    action: i.action ?? null,
  })),
);

/** One read of the attention list. */
export interface AttentionList {
  items: AttentionItem[];
  rev: number | null;
  computedAt: string | null;
}

export const listSchema: Schema<AttentionList> = v.pipe(
  v.object({
    attention: listOf(itemSchema),
    attention_rev: v.fallback(v.nullable(v.pipe(v.number(), v.finite())), null),
    computed_at: optText,
  }),
  v.transform((l) => ({
    items: l.attention,
    rev: l.attention_rev === null ? null : Math.trunc(l.attention_rev),
    computedAt: l.computed_at,
  })),
);

/** A platform heartbeat status in the app's terms. */
export function heartbeatOf(value: unknown): Heartbeat {
  if (typeof value !== "string") return "unknown";
  const s = value.toLowerCase();
  if (s.startsWith("failed")) return "failed";
  return s === "active" || s === "paused" || s === "off" || s === "pending" ? s : "unknown";
}

/** The heartbeat of an answer: its own status, else the surface's. */
export function answerHeartbeat(answer: Record<string, unknown>): Heartbeat {
  if (typeof answer.heartbeat_status === "string") return heartbeatOf(answer.heartbeat_status);
  const surface = v.parse(record, answer.surface);
  return heartbeatOf(v.parse(record, surface.heartbeat).status);
}

const HIDDEN = "staff:founder-queue";
/** Items the person never sees, counts or is told about. */
export const isHidden = (item: AttentionItem) => item.id === HIDDEN || item.id.startsWith(`${HIDDEN}:`);

export const isUrgent = (item: AttentionItem): item is AttentionItem & { severity: Urgent } =>
  item.severity === "critical" || item.severity === "warning";

/** The items the person sees, most severe first (the sort is stable: the platform's order within a severity). */
export function visibleItems(items: AttentionItem[]): AttentionItem[] {
  const rank = (s: Severity) => SEVERITIES.indexOf(s);
  return items.filter((i) => !isHidden(i)).sort((a, b) => rank(a.severity) - rank(b.severity));
}
