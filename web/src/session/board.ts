// The window's board: pipelines with the decisions waiting, agent sessions, runner groups and
// executions, decoded from the platform's answers, and its refresh.
import { errorText } from "../native";
import { flag, listOf, num, optText, text, v, type Schema } from "../lib/decode";
import { failureKind, SignedOutError, type FailureKind } from "./errors";
import type { WorkflowClient } from "./platform";

export type RefreshKind = "pipelines" | "sessions" | "runners";
export const ALL_KINDS: RefreshKind[] = ["pipelines", "sessions", "runners"];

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

const FOUNDER_CHOICES = new Set(["option_a", "option_b", "option_c", "option_d"]);

/** A founder decision: its kind names "founder", or it offers the options a to d. */
export function isFounderDecision(d: Decision): boolean {
  return d.kind.toLowerCase().includes("founder") || d.allowedDecisions.some((c) => FOUNDER_CHOICES.has(c.decision));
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

export const emptyBoard = (): Board => ({
  sessions: [],
  pipelines: [],
  decisions: [],
  groups: [],
  executions: [],
  decisionsTotal: 0,
  errors: {},
  failureKinds: {},
  decisionsFresh: false,
  pending: [],
  loaded: [],
  loadedAt: {},
});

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

/** The label of a failure of the whole refresh (every part failed). */
export const BOARD_PART = "Board";

export const PART_LABELS = {
  pipelines: "Pipelines",
  sessions: "Sessions",
  recent: "Recent sessions",
  groups: "Runner groups",
  executions: "Executions",
} as const;

export interface RefreshOptions {
  /** Told the board as it stands each time a part lands, and once first with every part pending. */
  onPart?: (board: Board) => void;
  /** Aborting it stops the waiting: the refresh fails with the signal's reason, and no later part is told. */
  signal?: AbortSignal;
  /** The time a part's answer is stamped with (the window's clock). */
  now?: () => number;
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
  type Part = { label: string; run: () => Promise<(b: Board) => void> };
  const parts: Part[] = [];
  let running: AgentSession[] | null = null;
  let recent: AgentSession[] | null = null;
  const org = organizationUuid;
  if (kinds.includes("pipelines")) {
    parts.push({
      label: PART_LABELS.pipelines,
      run: async () => {
        const d = v.parse(
          pipelinesAnswer,
          await client.run("staff.get-active-pipelines", {
            include_queued: true,
            include_blockers: true,
            include_task: true,
            window_hours: 24,
            limit: 50,
          }),
        );
        return (b) => {
          b.pipelines = d.pipelines;
          b.decisions = d.decisions;
          b.decisionsTotal = d.decisions_total ?? d.decisions.length;
          b.decisionsFresh = true;
        };
      },
    });
  }
  if (kinds.includes("sessions")) {
    parts.push({
      label: PART_LABELS.sessions,
      run: async () => {
        const d = v.parse(
          sessionsAnswer,
          await client.run("data.agents.list-sessions", { organization_uuid: org, status: "running", limit: 50 }),
        );
        return () => void (running = d.sessions);
      },
    });
    parts.push({
      label: PART_LABELS.recent,
      run: async () => {
        const d = v.parse(sessionsAnswer, await client.run("data.agents.list-sessions", { organization_uuid: org, limit: 80 }));
        return () => void (recent = d.sessions.filter((s) => !ENDED.has(s.status)));
      },
    });
  }
  if (kinds.includes("runners")) {
    parts.push({
      label: PART_LABELS.groups,
      run: async () => {
        const d = v.parse(groupsAnswer, await client.run("data.runner.list-groups", { organization_uuid: org, limit: 100 }));
        return (b) => void (b.groups = d.groups);
      },
    });
    parts.push({
      label: PART_LABELS.executions,
      run: async () => {
        const d = v.parse(
          executionsAnswer,
          await client.run("data.runner.list-executions", { organization_uuid: org, status: "running", limit: 100 }),
        );
        return (b) => void (b.executions = d.executions);
      },
    });
  }
  const next: Board = {
    ...previous,
    errors: { ...previous.errors },
    failureKinds: { ...previous.failureKinds },
    decisionsFresh: false,
    pending: parts.map((p) => p.label),
    loaded: [...previous.loaded],
    loadedAt: { ...previous.loadedAt },
  };
  const failures: unknown[] = [];
  let failed = 0;
  // Each part's answer changes the board as it lands; the sessions are merged again each time.
  const land = (index: number, outcome: PromiseSettledResult<(b: Board) => void>) => {
    const part = parts[index];
    next.pending = next.pending.filter((l) => l !== part.label);
    if (outcome.status === "fulfilled") {
      outcome.value(next);
      delete next.errors[part.label];
      delete next.failureKinds[part.label];
      if (!next.loaded.includes(part.label)) next.loaded = [...next.loaded, part.label];
      next.loadedAt[part.label] = now();
      // A part that answered ends a failure of the whole board.
      delete next.errors[BOARD_PART];
      delete next.failureKinds[BOARD_PART];
    } else {
      failures[index] = outcome.reason;
      failed += 1;
      next.errors[part.label] = errorText(outcome.reason);
      next.failureKinds[part.label] = failureKind(outcome.reason);
    }
    if (running || recent) {
      const merged = new Map<string, AgentSession>();
      const keep = (s: AgentSession) => merged.set(s.uuid, s);
      (running ?? []).forEach(keep);
      (recent ?? []).forEach(keep);
      for (const owner of [...next.pipelines, ...next.executions]) if (owner.session) keep(owner.session);
      next.sessions = [...merged.values()];
    }
  };
  let stopped = false;
  const settled = Promise.all(
    parts.map((part, index) =>
      part
        .run()
        .then(
          (apply) => ({ status: "fulfilled", value: apply }) as const,
          (reason: unknown) => ({ status: "rejected", reason }) as const,
        )
        .then((outcome) => {
          if (stopped) return;
          land(index, outcome);
          onPart?.({ ...next });
        }),
    ),
  );
  onPart?.({ ...next });
  let onAbort = () => {};
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => reject(signal!.reason);
    if (signal?.aborted) onAbort();
    else signal?.addEventListener("abort", onAbort, { once: true });
  });
  try {
    await Promise.race([settled, aborted]);
  } finally {
    stopped = true;
    signal?.removeEventListener("abort", onAbort);
  }
  if (failed === parts.length && parts.length > 0) {
    throw failures.find((f) => f instanceof SignedOutError) ?? failures[0];
  }
  return { ...next };
}

/** Decisions the person can decide. */
export const decidable = (board: Board) => board.decisions.filter((d) => d.canDecide);
