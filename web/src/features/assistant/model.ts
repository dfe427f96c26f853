// Conversations and messages of the assistant as the platform sends them, decoded once here into
// typed values with defaults. Everything past these decoders is the app's own shape.
import { flag, listOf, num, optText, record, text, v, type Schema } from "../../lib/decode";
import { sharedTitle } from "../notifications/texts";

export type Role = "owner" | "editor" | "viewer";
export type Mode = "coding" | "chat" | null;

export interface Person {
  userUuid: string;
  name: string;
}
export interface Participant extends Person {
  email: string;
  role: "editor" | "viewer";
  addedByUserUuid: string | null;
  createdAt: string | null;
}
export interface ActiveTurn {
  workflowId: string;
  userUuid: string | null;
  name: string;
  startedAt: string | null;
}

export interface Conversation {
  id: string;
  title: string;
  preview: string | null;
  messageCount: number;
  updatedAt: string | null;
  isOwner: boolean;
  role: Role;
  owner: Person | null;
  participants: Participant[];
  participantCount: number;
  mode: Mode;
  surface: string | null;
  activeTurn: ActiveTurn | null;
}

/** One step of how the assistant got to its answer. */
export type TraceStep =
  | { kind: "thought"; text: string }
  | { kind: "phase"; name: string }
  | { kind: "tool"; name: string; args: unknown; ok: boolean | null; summary: string | null };

/** What "Yes" on an action card runs: the workflow and its exact input. */
export interface PendingAction {
  workflowType: string | null;
  input: Record<string, unknown>;
  title: string | null;
  summary: string | null;
}

export type EventKind =
  | "plan_requested"
  | "planner_started"
  | "plan_approved"
  | "plan_denied"
  | "plan_revised"
  | "session_stopped"
  | "coding_mode_changed"
  | "participant_added"
  | "participant_removed"
  | "action_confirmed"
  | "note";
export const EVENT_KINDS: EventKind[] = [
  "plan_requested",
  "planner_started",
  "plan_approved",
  "plan_denied",
  "plan_revised",
  "session_stopped",
  "coding_mode_changed",
  "participant_added",
  "participant_removed",
  "action_confirmed",
  "note",
];

export interface EventRefs {
  envelope_uuid?: string;
  session_uuid?: string;
  ticket_uuid?: string;
  run_uuid?: string;
  pr_url?: string;
}
export interface ConversationEvent {
  kind: EventKind;
  key: string;
  time: string | null;
  actor: string | null;
  refs: EventRefs;
  verified: boolean;
  content: string;
  data: Record<string, unknown>;
}

export interface Author {
  kind: "member" | "end_user" | "zan" | "system" | null;
  userUuid: string | null;
  name: string | null;
}

export interface MessageMeta {
  renderer: string | null;
  pendingAction: PendingAction | null;
  citations: { title: string; url: string }[];
  trace: TraceStep[];
  suggestions: string[];
  model: string | null;
  provider: string | null;
  tokens: { input: number; output: number; total: number } | null;
  workflowId: string | null;
  author: Author | null;
  onBehalfOf: string | null;
  event: ConversationEvent | null;
  steer: "add" | "stop" | null;
  workingSet: unknown;
}

export interface Message {
  id: string;
  role: "user" | "assistant" | "system";
  content: string;
  createdAt: string | null;
  metadata: MessageMeta;
}

export const emptyMeta = (): MessageMeta => ({
  renderer: null,
  pendingAction: null,
  citations: [],
  trace: [],
  suggestions: [],
  model: null,
  provider: null,
  tokens: null,
  workflowId: null,
  author: null,
  onBehalfOf: null,
  event: null,
  steer: null,
  workingSet: undefined,
});

const id = v.pipe(v.union([v.string(), v.number()]), v.transform(String), v.nonEmpty());

const person = v.object({ user_uuid: optText, uuid: optText, name: optText });

const participantSchema: Schema<Participant> = v.pipe(
  v.object({
    user_uuid: optText,
    uuid: optText,
    name: optText,
    email: optText,
    role: text,
    added_by_user_uuid: optText,
    created_at: optText,
  }),
  v.transform((p): Participant => ({
    userUuid: p.user_uuid ?? p.uuid ?? "",
    name: p.name || p.email || "Someone",
    email: p.email ?? "",
    role: p.role === "editor" ? "editor" : "viewer",
    addedByUserUuid: p.added_by_user_uuid,
    createdAt: p.created_at,
  })),
);

const activeTurnSchema = v.fallback(
  v.nullable(
    v.pipe(
      v.object({ workflow_id: id, user_uuid: optText, name: optText, started_at: optText }),
      v.transform((t): ActiveTurn => ({
        workflowId: t.workflow_id,
        userUuid: t.user_uuid,
        name: t.name || "Someone",
        startedAt: t.started_at,
      })),
    ),
  ),
  null,
);

const modeOf = (x: unknown): Mode => (x === "coding" || x === "chat" ? x : null);

/** A conversation object; one without `conversation_uuid` does not decode (lists drop it). */
export const conversationSchema: Schema<Conversation> = v.pipe(
  v.object({
    conversation_uuid: id,
    title: text,
    last_message_preview: optText,
    message_count: num(),
    updated_at: optText,
    created_at: optText,
    is_owner: flag,
    role: optText,
    owner: v.fallback(v.nullable(person), null),
    owner_user_uuid: optText,
    owner_name: optText,
    participants: listOf(participantSchema),
    participant_count: v.fallback(v.nullable(v.pipe(v.number(), v.finite())), null),
    mode: v.optional(v.unknown()),
    metadata: record,
    surface: optText,
    active_turn: activeTurnSchema,
  }),
  v.transform((c): Conversation => {
    const role: Role = c.role === "owner" || c.role === "editor" || c.role === "viewer" ? c.role : c.is_owner ? "owner" : "viewer";
    const ownerUuid = c.owner?.user_uuid ?? c.owner?.uuid ?? c.owner_user_uuid;
    const ownerName = c.owner?.name ?? c.owner_name;
    return {
      id: c.conversation_uuid,
      title: c.title,
      preview: c.last_message_preview,
      messageCount: Math.trunc(c.message_count),
      updatedAt: c.updated_at ?? c.created_at,
      isOwner: c.is_owner,
      role,
      owner: ownerUuid || ownerName ? { userUuid: ownerUuid ?? "", name: ownerName || "Someone" } : null,
      participants: c.participants,
      participantCount: c.participant_count ?? c.participants.length,
      mode: modeOf(c.mode) ?? modeOf(c.metadata.mode),
      surface: c.surface,
      activeTurn: c.active_turn,
    };
  }),
);

const traceStepSchema: Schema<TraceStep> = v.pipe(
  v.object({
    kind: text,
    type: text,
    text: text,
    name: text,
    phase: text,
    args: v.optional(v.unknown()),
    arguments: v.optional(v.unknown()),
    ok: v.fallback(v.nullable(v.boolean()), null),
    summary: optText,
  }),
  v.check((s) => ["thought", "phase", "tool", "tool_call", "tool_call_start"].includes(s.kind || s.type)),
  v.transform((s): TraceStep => {
    const kind = s.kind || s.type;
    if (kind === "thought") return { kind: "thought", text: s.text };
    if (kind === "phase") return { kind: "phase", name: s.phase || s.name };
    return { kind: "tool", name: s.name, args: s.args ?? s.arguments ?? null, ok: s.ok, summary: s.summary };
  }),
);
export const traceSchema = listOf(traceStepSchema);

const pendingActionSchema = v.fallback(
  v.nullable(
    v.pipe(
      v.object({ workflow_type: optText, input: record, title: optText, summary: optText }),
      v.transform((a): PendingAction => ({ workflowType: a.workflow_type, input: a.input, title: a.title, summary: a.summary })),
    ),
  ),
  null,
);

const citationSchema = v.pipe(
  v.object({ title: text, url: v.pipe(v.string(), v.nonEmpty()) }),
  v.transform((c) => ({ title: c.title || c.url, url: c.url })),
);

const REF_KEYS = ["envelope_uuid", "session_uuid", "ticket_uuid", "run_uuid", "pr_url"] as const;

const eventSchema = v.fallback(
  v.nullable(
    v.pipe(
      v.object({
        kind: v.picklist(EVENT_KINDS),
        event_key: text,
        key: text,
        time: optText,
        created_at: optText,
        actor: optText,
        actor_name: optText,
        refs: record,
        verified: flag,
        content: text,
        data: record,
      }),
      v.transform((e): ConversationEvent => {
        const refs: EventRefs = {};
        for (const k of REF_KEYS) if (typeof e.refs[k] === "string" && e.refs[k]) refs[k] = e.refs[k] as string;
        return {
          kind: e.kind,
          key: e.event_key || e.key,
          time: e.time ?? e.created_at,
          actor: e.actor_name ?? e.actor,
          refs,
          verified: e.verified,
          content: e.content,
          data: e.data,
        };
      }),
    ),
  ),
  null,
);

const authorSchema = v.fallback(
  v.nullable(
    v.pipe(
      v.object({ kind: optText, user_uuid: optText, user: optText, name: optText }),
      v.transform((a): Author => ({
        kind: a.kind === "member" || a.kind === "end_user" || a.kind === "zan" || a.kind === "system" ? a.kind : null,
        userUuid: a.user_uuid ?? a.user,
        name: a.name,
      })),
    ),
  ),
  null,
);

const tokensOf = (m: Record<string, unknown>) => {
  const usage = decodeRecord(m.token_usage ?? m.usage);
  // Stryker disable next-line ConditionalExpression,LogicalOperator: a number read from JSON is always finite, so either check alone reads the same
  const n = (k: string) => (typeof usage[k] === "number" && Number.isFinite(usage[k]) ? (usage[k] as number) : null);
  const input = n("input_tokens");
  const output = n("output_tokens");
  const total = n("total_tokens");
  if (input === null && output === null && total === null) return null;
  return { input: input ?? 0, output: output ?? 0, total: total ?? (input ?? 0) + (output ?? 0) };
};

function decodeRecord(x: unknown): Record<string, unknown> {
  // Stryker disable next-line ConditionalExpression: a text or a number read as usage holds none of its counts either
  return x && typeof x === "object" && !Array.isArray(x) ? (x as Record<string, unknown>) : {};
}

export const metaSchema: Schema<MessageMeta> = v.pipe(
  v.fallback(v.record(v.string(), v.unknown()), () => ({})),
  v.transform((m): MessageMeta => {
    const str = (k: string) => v.parse(optText, m[k]);
    const steer = m.steer ?? m.steering;
    return {
      renderer: str("renderer"),
      pendingAction: v.parse(pendingActionSchema, m.pending_action ?? m.action ?? null),
      citations: v.parse(listOf(citationSchema), m.citations),
      trace: v.parse(traceSchema, m.reasoning_trace ?? m.trace),
      suggestions: v.parse(listOf(v.pipe(v.string(), v.nonEmpty())), m.suggestions),
      model: str("model"),
      provider: str("provider"),
      tokens: tokensOf(m),
      workflowId: str("zan_workflow_uuid") ?? str("workflow_id"),
      author: v.parse(authorSchema, m.author ?? null),
      onBehalfOf: str("on_behalf_of") ?? str("on_behalf_of_name"),
      event: v.parse(eventSchema, m.event ?? m.conversation_event ?? null),
      steer: steer === "add" || steer === "stop" ? steer : null,
      workingSet: m.working_set,
    };
  }),
);

/** A message; one without `message_uuid` does not decode, and a system message counts only with an event. */
export const messageSchema: Schema<Message> = v.pipe(
  v.object({
    message_uuid: id,
    role: v.picklist(["user", "assistant", "system"]),
    content: text,
    created_at: optText,
    metadata: v.optional(metaSchema, {}),
  }),
  v.check((m) => m.role !== "system" || m.metadata.event !== null),
  v.transform((m): Message => ({ id: m.message_uuid, role: m.role, content: m.content, createdAt: m.created_at, metadata: m.metadata })),
);

export interface MessagePage {
  messages: Message[];
  first: string | null;
  last: string | null;
  hasMoreBefore: boolean;
  hasMoreAfter: boolean;
}

export const pageSchema: Schema<MessagePage> = v.pipe(
  v.object({
    messages: v.optional(v.unknown()),
    items: v.optional(v.unknown()),
    first_message_uuid: optText,
    last_message_uuid: optText,
    first: optText,
    last: optText,
    has_more_before: flag,
    has_more_after: flag,
  }),
  v.transform((p): MessagePage => {
    const messages = v.parse(listOf(messageSchema), Array.isArray(p.messages) ? p.messages : p.items);
    return {
      messages,
      first: p.first_message_uuid ?? p.first ?? messages[0]?.id ?? null,
      last: p.last_message_uuid ?? p.last ?? messages.at(-1)?.id ?? null,
      hasMoreBefore: p.has_more_before,
      hasMoreAfter: p.has_more_after,
    };
  }),
);

/** The title a conversation is shown by (the same rule its notifications use). */
export function shownTitle(c: Pick<Conversation, "title" | "preview">): string {
  // Stryker disable next-line StringLiteral: the title does not read the id
  return sharedTitle({ id: "", title: c.title, preview: c.preview, ownerName: null });
}

/** Shared with the person, or owned and shared with others: polled more often. */
export function isShared(c: Conversation): boolean {
  return !c.isOwner || c.participantCount > 0;
}
