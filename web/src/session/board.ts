// The window's board: pipelines with the decisions waiting, agent sessions, runner groups and
// executions, decoded from the platform's answers, and its refresh.
import { errorText } from "../native";
import { flag, listOf, num, optText, text, v, type Schema } from "../lib/decode";
import { failureKind, SignedOutError, type FailureKind } from "./errors";
import type { WorkflowClient } from "./platform";
import { ALL_KINDS, BOARD_PART, PART_LABELS, type RefreshKind } from "./boardParts";

/** A decision's choice: its value, its label and what it does ("" when not told). */
export interface Choice {
  decision: string;
  label: string;
  description?: string;
}
export interface Fact {
  label: string;
  value: string;
}

export interface Decision {
  envelopeUuid: string;
  actorName: string;
  headline: string;
  kind: string;
  severity: string;
  allowedDecisions: Choice[];
  canDecide: boolean;
  createdAt: string | null;
  detail: string;
  recommendedAction: string | null;
  facts: Fact[];
  links: string[];
  sessionUuid: string | null;
  pipelineUuid: string | null;
}

export interface AgentSession {
  uuid: string;
  title: string;
  agentName: string;
  status: string;
  startedAt: string | null;
  pipelineUuid: string | null;
}
export interface Pipeline {
  uuid: string;
  title: string;
  status: string;
  stage: string;
  updatedAt: string | null;
  blockers: number;
  session: AgentSession | null;
}
export interface RunnerGroup {
  uuid: string;
  name: string;
  status: string;
  runners: number;
  online: number;
}
export interface Execution {
  uuid: string;
  title: string;
  status: string;
  groupUuid: string | null;
  startedAt: string | null;
  session: AgentSession | null;
}

export interface Board {
  sessions: AgentSession[];
  pipelines: Pipeline[];
  decisions: Decision[];
  groups: RunnerGroup[];
  executions: Execution[];
  decisionsTotal: number;
  /** Per part that failed: its label and the failure's text. */
  errors: Record<string, string>;
  /** Per part that failed: what kind of failure it met, for advice that fits it. */
  failureKinds: Record<string, FailureKind>;
  /** This refresh read the decisions. */
  decisionsFresh: boolean;
  /** The parts (by label) whose answers the refresh under way still waits for. */
  pending: string[];
  /** The parts (by label) that answered at least once: an empty list of theirs is really empty. */
  loaded: string[];
  /** Per part (by label): when it last answered (epoch ms), so a failed part can say how old its data is. */
  loadedAt: Record<string, number>;
}

const id = v.pipe(v.union([v.string(), v.number()]), v.transform(String), v.nonEmpty());

const choice: Schema<Choice> = v.union([
  v.pipe(
    v.string(),
    v.nonEmpty(),
    v.transform((d) => ({ decision: d, label: d, description: "" })),
  ),
  v.pipe(
    v.object({ decision: id, label: text, description: text }),
    v.transform((c) => ({ decision: c.decision, label: c.label || c.decision, description: c.description })),
  ),
]);
const fact: Schema<Fact> = v.object({ label: text, value: text });
const link: Schema<string> = v.union([
  v.pipe(v.string(), v.nonEmpty()),
  v.pipe(
    v.object({ url: v.pipe(v.string(), v.nonEmpty()) }),
    v.transform((l) => l.url),
  ),
]);

export const decisionSchema: Schema<Decision> = v.pipe(
  v.object({
    envelope_uuid: id,
    actor_name: text,
    headline: text,
    kind: text,
    severity: text,
    allowed_decisions: listOf(choice),
    can_decide: flag,
    created_at: optText,
    detail: text,
    recommended_action: optText,
    facts: listOf(fact),
    links: listOf(link),
    session_uuid: optText,
    pipeline_uuid: optText,
  }),
  v.transform((d) => ({
    envelopeUuid: d.envelope_uuid,
    actorName: d.actor_name,
    headline: d.headline,
    kind: d.kind,
    severity: d.severity,
    allowedDecisions: d.allowed_decisions,
    canDecide: d.can_decide,
    createdAt: d.created_at,
    detail: d.detail,
    recommendedAction: d.recommended_action,
    facts: d.facts,
    links: d.links,
    sessionUuid: d.session_uuid,
    pipelineUuid: d.pipeline_uuid,
  })),
);

export const sessionSchema: Schema<AgentSession> = v.pipe(
  v.object({ uuid: id, title: text, agent_name: text, status: text, started_at: optText, pipeline_uuid: optText }),
  v.transform((s) => ({
    uuid: s.uuid,
    title: s.title,
    agentName: s.agent_name,
    status: s.status,
    startedAt: s.started_at,
    pipelineUuid: s.pipeline_uuid,
  })),
);
const ownedSession = v.fallback(v.nullable(sessionSchema), null);

export const pipelineSchema: Schema<Pipeline> = v.pipe(
  v.object({
    uuid: id,
    title: text,
    name: text,
    status: text,
    stage: text,
    updated_at: optText,
    blockers: num(),
    session: ownedSession,
  }),
  v.transform((p) => ({
    uuid: p.uuid,
    title: p.title || p.name,
    status: p.status,
    stage: p.stage,
    updatedAt: p.updated_at,
    blockers: p.blockers,
    session: p.session,
  })),
);

export const groupSchema: Schema<RunnerGroup> = v.pipe(
  v.object({ uuid: id, name: text, status: text, runner_count: num(), online_count: num() }),
  v.transform((g) => ({ uuid: g.uuid, name: g.name, status: g.status, runners: g.runner_count, online: g.online_count })),
);

export const executionSchema: Schema<Execution> = v.pipe(
  v.object({
    uuid: id,
    title: text,
    workflow_type: text,
    status: text,
    group_uuid: optText,
    started_at: optText,
    session: ownedSession,
  }),
  v.transform((e) => ({
    uuid: e.uuid,
    title: e.title || e.workflow_type,
    status: e.status,
    groupUuid: e.group_uuid,
    startedAt: e.started_at,
    session: e.session,
  })),
);

const pipelinesAnswer = v.object({
  pipelines: listOf(pipelineSchema),
  decisions: listOf(decisionSchema),
  decisions_total: v.fallback(v.nullable(v.number()), null),
});
const sessionsAnswer = v.object({ sessions: listOf(sessionSchema) });
const groupsAnswer = v.object({ groups: listOf(groupSchema) });
const executionsAnswer = v.object({ executions: listOf(executionSchema) });

/** Sessions that ended are not shown among the open ones. */
const ENDED = new Set(["completed", "failed", "cancelled", "stopped"]);

/** The two session lists, kept apart until they are merged into the board's one list. */
interface SessionLists {
  running: AgentSession[] | null;
  recent: AgentSession[] | null;
}

/** What a part's answer changes: the board, or the session list it fills. */
type Apply = (board: Board, lists: SessionLists) => void;

/** One part of the board: the refresh kind that reads it, its label, its request and its answer's decoding. */
interface BoardPart {
  kind: RefreshKind;
  label: string;
  /** The workflow that answers it. */
  workflow: string;
  /** The workflow's input, for the organization given. */
  input: (organizationUuid: string) => Record<string, unknown>;
  /** Decodes the answer into what it changes; a malformed answer throws, a failure of the part. */
  decode: (answer: unknown) => Apply;
}

/** The board's parts, in the order they are asked for. */
const BOARD_PARTS: BoardPart[] = [
  {
    kind: "pipelines",
    label: PART_LABELS.pipelines,
    workflow: "staff.get-active-pipelines",
    input: () => ({ include_queued: true, include_blockers: true, include_task: true, window_hours: 24, limit: 50 }),
    decode: (answer) => {
      const d = v.parse(pipelinesAnswer, answer);
      return (b) => {
        b.pipelines = d.pipelines;
        b.decisions = d.decisions;
        b.decisionsTotal = d.decisions_total ?? d.decisions.length;
        b.decisionsFresh = true;
      };
    },
  },
  {
    kind: "sessions",
    label: PART_LABELS.sessions,
    workflow: "data.agents.list-sessions",
    input: (org) => ({ organization_uuid: org, status: "running", limit: 50 }),
    decode: (answer) => {
      const d = v.parse(sessionsAnswer, answer);
      return (_, lists) => void (lists.running = d.sessions);
    },
  },
  {
    kind: "sessions",
    label: PART_LABELS.recent,
    workflow: "data.agents.list-sessions",
    input: (org) => ({ organization_uuid: org, limit: 80 }),
    decode: (answer) => {
      const d = v.parse(sessionsAnswer, answer);
      return (_, lists) => void (lists.recent = d.sessions.filter((s) => !ENDED.has(s.status)));
    },
  },
  {
    kind: "runners",
    label: PART_LABELS.groups,
    workflow: "data.runner.list-groups",
    input: (org) => ({ organization_uuid: org, limit: 100 }),
    decode: (answer) => {
      const d = v.parse(groupsAnswer, answer);
      return (b) => void (b.groups = d.groups);
    },
  },
  {
    kind: "runners",
    label: PART_LABELS.executions,
    workflow: "data.runner.list-executions",
    input: (org) => ({ organization_uuid: org, status: "running", limit: 100 }),
    decode: (answer) => {
      const d = v.parse(executionsAnswer, answer);
      return (b) => void (b.executions = d.executions);
    },
  },
];

export interface RefreshOptions {
  /** Told the board as it stands each time a part lands, and once first with every part pending. */
  onPart?: (board: Board) => void;
  /** Aborting it stops the waiting: the refresh fails with the signal's reason, and no later part is told. */
  signal?: AbortSignal;
  /** The time a part's answer is stamped with (the window's clock). */
  now?: () => number;
}

/** A refresh under way: the board it builds, the session lists its parts filled, and its failures by part. */
interface Refresh {
  next: Board;
  lists: SessionLists;
  failures: unknown[];
  failed: number;
  now: () => number;
}

/**
 * Applies one part's answer to the board under way: it is no longer pending, and either its
 * change lands (ending its failure) or its failure is recorded; the sessions are merged again.
 */
function land(refresh: Refresh, index: number, label: string, outcome: PromiseSettledResult<Apply>): void {
  const { next, lists } = refresh;
  next.pending = next.pending.filter((l) => l !== label);
  if (outcome.status === "fulfilled") {
    outcome.value(next, lists);
    delete next.errors[label];
    delete next.failureKinds[label];
    if (!next.loaded.includes(label)) next.loaded = [...next.loaded, label];
    next.loadedAt[label] = refresh.now();
    // A part that answered ends a failure of the whole board.
    delete next.errors[BOARD_PART];
    delete next.failureKinds[BOARD_PART];
  } else {
    refresh.failures[index] = outcome.reason;
    refresh.failed += 1;
    next.errors[label] = errorText(outcome.reason);
    next.failureKinds[label] = failureKind(outcome.reason);
  }
  if (lists.running || lists.recent) {
    const merged = new Map<string, AgentSession>();
    const keep = (s: AgentSession) => merged.set(s.uuid, s);
    (lists.running ?? []).forEach(keep);
    (lists.recent ?? []).forEach(keep);
    for (const owner of [...next.pipelines, ...next.executions]) if (owner.session) keep(owner.session);
    next.sessions = [...merged.values()];
  }
}

/** A promise that fails with the signal's reason once it is aborted; `release` stops listening. */
function abortion(signal: AbortSignal | undefined): { aborted: Promise<never>; release: () => void } {
  let onAbort = () => {};
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => reject(signal!.reason);
    if (signal?.aborted) onAbort();
    else signal?.addEventListener("abort", onAbort, { once: true });
  });
  return { aborted, release: () => signal?.removeEventListener("abort", onAbort) };
}

/**
 * Refreshes the parts asked for, in parallel. A part that fails keeps its previous value and
 * records its error; when every part that ran failed, the refresh fails (signed out when any
 * part lost the session) and the board stays as it was. Each part lands on its own: a slow one
 * holds back only itself (see `onPart`).
 */
export async function refreshBoard(
  client: WorkflowClient,
  organizationUuid: string,
  previous: Board,
  kinds: RefreshKind[] = ALL_KINDS,
  { onPart, signal, now = Date.now }: RefreshOptions = {},
): Promise<Board> {
  const parts = BOARD_PARTS.filter((p) => kinds.includes(p.kind));
  const next: Board = {
    ...previous,
    errors: { ...previous.errors },
    failureKinds: { ...previous.failureKinds },
    decisionsFresh: false,
    pending: parts.map((p) => p.label),
    loaded: [...previous.loaded],
    loadedAt: { ...previous.loadedAt },
  };
  const refresh: Refresh = { next, lists: { running: null, recent: null }, failures: [], failed: 0, now };
  let stopped = false;
  const settled = Promise.all(
    parts.map((part, index) =>
      client
        .run(part.workflow, part.input(organizationUuid))
        .then((answer) => part.decode(answer))
        .then(
          (apply) => ({ status: "fulfilled", value: apply }) as const,
          (reason: unknown) => ({ status: "rejected", reason }) as const,
        )
        .then((outcome) => {
          if (stopped) return;
          land(refresh, index, part.label, outcome);
          onPart?.({ ...next });
        }),
    ),
  );
  onPart?.({ ...next });
  const { aborted, release } = abortion(signal);
  try {
    await Promise.race([settled, aborted]);
  } finally {
    stopped = true;
    release();
  }
  if (refresh.failed === parts.length && parts.length > 0) {
    throw refresh.failures.find((f) => f instanceof SignedOutError) ?? refresh.failures[0];
  }
  return { ...next };
}

/** Decisions the person can decide. */
export const decidable = (board: Board) => board.decisions.filter((d) => d.canDecide);
