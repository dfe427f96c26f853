// The window's board: pipelines with their waiting decisions, sessions, runner groups and executions.
import { errorText } from "../native";
import type { Board } from "./appSession";
import { SignedOutError } from "./errors";
import type { WorkflowClient } from "./platform";
import type { RefreshKind } from "./stream";

type Row = Record<string, unknown>;

const list = (data: Record<string, unknown>, ...keys: string[]): Row[] => {
  for (const k of keys) if (Array.isArray(data[k])) return data[k] as Row[];
  return [];
};
const idOf = (r: Row) => String(r.uuid ?? r.id ?? r.session_uuid ?? "");

/**
 * Refreshes the parts asked for, in parallel. A part that fails keeps its previous value and
 * records its error; when every part that ran failed, the refresh fails (signed out when any
 * part lost the session) and the board stays as it was.
 */
export async function refreshBoard(
  client: WorkflowClient, organizationUuid: string, previous: Board, kinds: RefreshKind[] = ["pipelines", "sessions", "runners"],
): Promise<Board> {
  type Part = { label: string; run: () => Promise<Record<string, unknown>>; apply: (data: Record<string, unknown>, b: Board) => void };
  const parts: Part[] = [];
  const running: Row[][] = [];
  const recent: Row[][] = [];
  if (kinds.includes("pipelines")) {
    parts.push({
      label: "Pipelines",
      run: () => client.run("staff.get-active-pipelines", { include_queued: true, include_blockers: true, include_task: true, window_hours: 24, limit: 50 }),
      apply: (d, b) => {
        b.pipelines = list(d, "pipelines");
        b.decisions = list(d, "decisions", "pending_decisions");
        b.decisionsTotal = typeof d.decisions_total === "number" ? d.decisions_total : b.decisions.length;
        b.decisionsFresh = true;
      },
    });
  }
  if (kinds.includes("sessions")) {
    parts.push({
      label: "Sessions",
      run: () => client.run("data.agents.list-sessions", { organization_uuid: organizationUuid, status: "running", limit: 50 }),
      apply: (d) => void running.push(list(d, "sessions")),
    });
    parts.push({
      label: "Recent sessions",
      run: () => client.run("data.agents.list-sessions", { organization_uuid: organizationUuid, limit: 80 }),
      apply: (d) => void recent.push(list(d, "sessions").filter((s) => !["completed", "failed", "cancelled", "stopped"].includes(String(s.status)))),
    });
  }
  if (kinds.includes("runners")) {
    parts.push({
      label: "Runner groups",
      run: () => client.run("data.runner.list-groups", { organization_uuid: organizationUuid, limit: 100 }),
      apply: (d, b) => void (b.groups = list(d, "groups")),
    });
    parts.push({
      label: "Executions",
      run: () => client.run("data.runner.list-executions", { organization_uuid: organizationUuid, status: "running", limit: 100 }),
      apply: (d, b) => void (b.executions = list(d, "executions")),
    });
  }
  const outcomes = await Promise.allSettled(parts.map((p) => p.run()));
  if (outcomes.every((o) => o.status === "rejected")) {
    const failures = outcomes.map((o) => (o as PromiseRejectedResult).reason);
    throw failures.find((f) => f instanceof SignedOutError) ?? failures[0];
  }
  const next: Board = { ...previous, errors: { ...previous.errors }, decisionsFresh: false };
  outcomes.forEach((o, i) => {
    if (o.status === "fulfilled") {
      parts[i].apply(o.value, next);
      delete next.errors[parts[i].label];
    } else next.errors[parts[i].label] = errorText(o.reason);
  });
  if (kinds.includes("sessions") && (running.length || recent.length)) {
    const merged = new Map<string, Row>();
    for (const s of [...(running[0] ?? []), ...(recent[0] ?? [])]) merged.set(idOf(s), s);
    for (const owner of [...(next.pipelines as Row[]), ...(next.executions as Row[])]) {
      const s = owner.session as Row | undefined;
      if (s && typeof s === "object" && idOf(s)) merged.set(idOf(s), s);
    }
    next.sessions = [...merged.values()];
  }
  return next;
}
