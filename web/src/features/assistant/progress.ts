// What the assistant is doing while it answers, read from its workflow's flow stream: a progress
// line for the person, the trace of its steps (thoughts, phases, tool calls) and the latest
// composition snapshot.
import { listOf, optText, record, text, v, type Schema } from "../../lib/decode";
import { collapseSpace, cutText } from "../../lib/text";
import type { TraceStep } from "./model";
import { COMPOSING, REASONING, STEER_ADDED, STOPPING, UNDERSTANDING } from "./texts";

export const TRACE_LIMIT = 60;
export const THOUGHT_CHARS = 140;

const DISPLAY_NAMES: Record<string, string> = {
  jev: "Quick decision",
  reasoning_turn: "Thinking",
  deciding: "Deciding",
  understanding: "Understanding the request",
  composing: "Writing the answer",
  start_workflow: "Running a workflow",
  get_session_runs: "Checking this chat’s runs",
};

/** The name a step is shown by. */
export function displayName(name: string): string {
  if (DISPLAY_NAMES[name]) return DISPLAY_NAMES[name];
  const plain = name
    .replace(/^workflow_/, "")
    .replace(/[._-]/g, " ")
    .trim()
    .toLowerCase();
  return plain ? plain[0].toUpperCase() + plain.slice(1) : "Working";
}

/** One entry of a "reasoning" message. */
export type ReasoningEntry =
  | { kind: "thought"; text: string }
  | { kind: "tool_start"; name: string; args: unknown }
  | { kind: "tool"; name: string; args: unknown; ok: boolean | null; summary: string | null }
  | { kind: "phase"; name: string }
  | { kind: "steer"; stop: boolean }
  | { kind: "snapshot"; snapshot: Record<string, unknown> };

const entrySchema: Schema<ReasoningEntry | null> = v.pipe(
  v.object({
    kind: text,
    type: text,
    text: text,
    name: text,
    tool: text,
    phase: text,
    args: v.optional(v.unknown()),
    arguments: v.optional(v.unknown()),
    ok: v.fallback(v.nullable(v.boolean()), null),
    summary: optText,
    steer: text,
    snapshot: record,
  }),
  v.transform((e): ReasoningEntry | null => {
    const kind = e.kind || e.type;
    const name = e.name || e.tool;
    const args = e.args ?? e.arguments ?? null;
    switch (kind) {
      case "thought":
        return e.text ? { kind: "thought", text: e.text } : null;
      case "tool_call_start":
      case "tool_start":
        return name ? { kind: "tool_start", name, args } : null;
      case "tool":
      case "tool_call":
      case "tool_result":
        return name ? { kind: "tool", name, args, ok: e.ok, summary: e.summary } : null;
      case "phase":
        return e.phase || name ? { kind: "phase", name: e.phase || name } : null;
      case "steer":
        return { kind: "steer", stop: e.steer === "stop" };
      case "composition_snapshot":
        return { kind: "snapshot", snapshot: e.snapshot };
      default:
        return null;
    }
  }),
);

export type FlowMessage =
  { type: "transition"; where: string } | { type: "reasoning"; entries: ReasoningEntry[] } | { type: "end" } | { type: "other" };

const flowSchema: Schema<FlowMessage> = v.pipe(
  v.object({
    type: text,
    workflow_type: text,
    step: text,
    target_state: text,
    to_state: text,
    entries: v.optional(v.unknown()),
    entry: v.optional(v.unknown()),
  }),
  v.transform((m): FlowMessage => {
    if (m.type === "completed" || m.type === "timeout") return { type: "end" };
    if (m.type === "transition")
      return { type: "transition", where: `${m.workflow_type} ${m.step || m.target_state || m.to_state}`.toLowerCase() };
    if (m.type === "reasoning") {
      const raw = Array.isArray(m.entries) ? m.entries : [m.entry ?? {}];
      const entries = v.parse(listOf(entrySchema), raw).filter((e): e is ReasoningEntry => e !== null);
      return { type: "reasoning", entries };
    }
    return { type: "other" };
  }),
);

/** Decodes one stream message; anything unreadable is "other". */
export function readFlowMessage(raw: unknown): FlowMessage {
  const r = v.safeParse(flowSchema, raw);
  if (!r.success) return { type: "other" };
  // A reasoning message may carry its one entry in its own fields.
  if (r.output.type === "reasoning" && r.output.entries.length === 0) {
    const self = v.parse(entrySchema, raw);
    if (self) return { type: "reasoning", entries: [self] };
  }
  return r.output;
}

/** The progress line of a transition, or null when it says nothing new. */
export function transitionProgress(where: string): string | null {
  if (where.includes("intent") || where.includes("understand")) return UNDERSTANDING;
  if (where.includes("synth") || where.includes("reason")) return REASONING;
  if (where.includes("final") || where.includes("compos")) return COMPOSING;
  return null;
}

/** The progress line of a reasoning entry, or null. */
export function entryProgress(e: ReasoningEntry): string | null {
  switch (e.kind) {
    case "thought":
      return cutText(collapseSpace(e.text), THOUGHT_CHARS);
    case "tool_start":
    case "tool":
    case "phase":
      return `${displayName(e.name)}…`;
    case "steer":
      return e.stop ? STOPPING : STEER_ADDED;
    case "snapshot":
      return null;
  }
}

/** The trace with an entry added: the last 60 steps, equal phases in a row kept once. */
export function addToTrace(trace: TraceStep[], e: ReasoningEntry): TraceStep[] {
  let next: TraceStep[];
  switch (e.kind) {
    case "thought":
      next = [...trace, { kind: "thought", text: e.text }];
      break;
    case "phase": {
      const last = trace.at(-1);
      if (last?.kind === "phase" && last.name === e.name) return trace;
      next = [...trace, { kind: "phase", name: e.name }];
      break;
    }
    case "tool_start":
      next = [...trace, { kind: "tool", name: e.name, args: e.args, ok: null, summary: null }];
      break;
    case "tool": {
      // A result completes the call that started it.
      const at = trace.findLastIndex((s) => s.kind === "tool" && s.name === e.name && s.ok === null);
      const step: TraceStep = {
        kind: "tool",
        name: e.name,
        args: e.args ?? (at >= 0 ? (trace[at] as { args: unknown }).args : null),
        ok: e.ok,
        summary: e.summary,
      };
      next = at >= 0 ? trace.map((s, i) => (i === at ? step : s)) : [...trace, step];
      break;
    }
    default:
      return trace;
  }
  return next.length > TRACE_LIMIT ? next.slice(-TRACE_LIMIT) : next;
}
