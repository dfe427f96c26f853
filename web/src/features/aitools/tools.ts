// The ten platform tools, as an AI tool sees them: each reads its arguments, acts in the
// grant's organization as the signed-in person, and answers a JSON value (or a ToolError whose
// text the tool reads as it stands).
import { codePointLength, cutText, ellipsize } from "../../lib/text";
import type { OrgId } from "../../session/orgId";
import { bareId, type Identity, type WorkflowClient } from "../../session/platform";
import { refreshBoard, type AgentSession, type Decision } from "../../session/board";
import type { RefreshKind } from "../../session/boardParts";
import { emptyBoard } from "../../session/state";
import type { OpenTarget } from "../../session/places";
import type { DesktopNotification } from "../notifications/texts";
import { openLinkFor, toOpenTarget } from "../navigation/links";
import { readArgs, TOOLS, type ArgsOf, type PlatformToolName } from "./catalogue";
import type { Grant } from "./grants";
import {
  isCoding,
  listApps,
  listConversations,
  listSites,
  plainTitle,
  queryRuns,
  searchTickets,
  type App,
  type Conversation,
  type RunQuery,
  type Site,
} from "./platformData";
import { redact, shorten } from "./redact";
import { searchScore, type Searchable } from "../../lib/search";
import * as T from "./texts";

/** A failure whose text is the tool's answer. */
export class ToolError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ToolError";
  }
}

export interface ToolContext {
  workflows: WorkflowClient;
  grant: Grant;
  /** The tool's name as people see it. */
  display: string;
  /** The person and organization the platform answered for the grant's scope. */
  identity: Identity;
  now(): number;
  computerUse: { enabled: boolean; allowed: boolean };
  /** The organization the window works in now (null when none). */
  windowOrganization(): OrgId | null;
  navigate(target: OpenTarget): void;
  notify(notification: DesktopNotification): Promise<void>;
  toast(text: string): void;
}

type Tool<N extends PlatformToolName> = (ctx: ToolContext, args: ArgsOf<N>) => Promise<unknown>;

/** An id argument that passes the link id rule, trimmed. */
function idArg(value: string | undefined, name: string): string {
  const target = value !== undefined ? toOpenTarget("decision", value) : null;
  if (!target) throw new ToolError(T.needsId(name));
  return target.id;
}

const organization = (ctx: ToolContext) => ctx.grant.orgUuid;
const inGrantOrganization = (ctx: ToolContext) => ctx.windowOrganization() === ctx.grant.org;

async function board(ctx: ToolContext, kinds: RefreshKind[]) {
  return refreshBoard(ctx.workflows, organization(ctx), emptyBoard(), kinds);
}

const decisions = async (ctx: ToolContext) => (await board(ctx, ["pipelines"])).decisions;
const sessions = async (ctx: ToolContext) => (await board(ctx, ["sessions"]).catch(() => emptyBoard())).sessions;

async function waitingDecision(ctx: ToolContext, id: string): Promise<Decision | null> {
  return (await decisions(ctx)).find((d) => bareId(d.envelopeUuid) === bareId(id)) ?? null;
}

function summary(d: Decision) {
  return {
    id: d.envelopeUuid,
    kind: d.kind,
    severity: d.severity,
    headline: d.headline,
    from: d.actorName,
    waiting_since: d.createdAt,
    addressed_to_you: d.canDecide,
    choices: d.allowedDecisions.map((c) => c.label || c.decision),
  };
}

const WEB_LINK = /^https?:\/\//i;

function detail(d: Decision) {
  return {
    ...summary(d),
    detail: ellipsize(d.detail, 2000),
    recommended_action: d.recommendedAction,
    facts: d.facts.slice(0, 30).map((f) => ({ label: f.label, value: ellipsize(f.value, 300) })),
    links: d.links.slice(0, 20).filter((l) => WEB_LINK.test(l)),
    what_each_choice_does: d.allowedDecisions.map((c) => ({ choice: c.label || c.decision, does: c.description || null })),
    session_id: d.sessionUuid,
    open_in_app: openLinkFor({ kind: "decision", id: d.envelopeUuid }),
  };
}

const whoami: Tool<"whoami"> = async (ctx) => ({
  user: ctx.identity.email || ctx.identity.name ? { email: ctx.identity.email || null, name: ctx.identity.name || null } : null,
  organization: { id: ctx.identity.organizationUuid, name: ctx.identity.organizationName || ctx.grant.orgName || null },
  client: ctx.display,
  allowed_at: ctx.grant.grantedAt,
  note: T.WHOAMI_NOTE,
  computer_use: ctx.computerUse,
});

const listWaitingDecisions: Tool<"list_waiting_decisions"> = async (ctx, args) => {
  const kept = (await decisions(ctx)).filter((d) => args.include_others || d.canDecide);
  return { total: kept.length, decisions: kept.slice(0, args.limit).map(summary) };
};

const getDecision: Tool<"get_decision"> = async (ctx, args) => {
  const id = idArg(args.decision_id, "decision_id");
  const found = await waitingDecision(ctx, id);
  return found ? { ...detail(found), waiting: true } : { id, waiting: false, note: T.GONE_NOTE };
};

const listRecentRuns: Tool<"list_recent_runs"> = async (ctx, args) => {
  const status = args.status;
  if (status === null) throw new ToolError(T.BAD_STATUS);
  const prefix = args.workflow_type_prefix?.trim() ?? "";
  const query: RunQuery = {
    organization_uuid: organization(ctx),
    since: new Date(ctx.now() - args.since_hours * 3_600_000).toISOString(),
    limit: args.limit,
    offset: 0,
    ...(prefix ? { workflow_type_prefixes: [prefix] } : {}),
    ...(status === "running" ? { is_terminal: false } : {}),
    ...(status === "success" || status === "failed" ? { terminal_status: status } : {}),
  };
  const runs = await queryRuns(ctx.workflows, query);
  const newestFirst = (a: string | null, b: string | null) => ((b ?? "") < (a ?? "") ? -1 : (b ?? "") > (a ?? "") ? 1 : 0);
  return { runs: [...runs].sort((a, b) => newestFirst(a.started_at, b.started_at)) };
};

const getRun: Tool<"get_run"> = async (ctx, args) => {
  const id = idArg(args.run_id, "run_id");
  const answer = await ctx.workflows.state(id);
  const raw = answer.raw;
  const state = typeof raw.state_name === "string" ? raw.state_name : typeof raw.state === "string" ? raw.state : null;
  return {
    id: answer.workflow_id ?? id,
    ...(typeof raw.workflow_type === "string" ? { workflow_type: raw.workflow_type } : {}),
    state,
    finished: answer.is_terminal,
    result: answer.terminal_status,
    output: shorten(redact(answer.state_data)),
  };
};

const RUNNING = /running|active|working|starting/i;

const conversations = (ctx: ToolContext): Promise<Conversation[]> =>
  ctx.identity.userUuid ? listConversations(ctx.workflows, organization(ctx), ctx.identity.userUuid) : Promise.resolve([]);

const listCodingSessions: Tool<"list_coding_sessions"> = async (ctx, args) => {
  const limit = args.limit;
  const [chats, running] = await Promise.all([conversations(ctx), sessions(ctx)]);
  return {
    coding_sessions: chats
      .filter(isCoding)
      .slice(0, limit)
      .map((c) => ({
        id: c.id,
        title: plainTitle(c.title) || "Coding session",
        updated_at: c.updatedAt,
        messages: c.messages,
        preview: ellipsize(c.preview, 160),
      })),
    agent_sessions_running: running
      .filter((s) => RUNNING.test(s.status))
      .slice(0, limit)
      .map((s: AgentSession) => ({
        id: s.uuid,
        task: ellipsize(s.title, 160),
        agent: s.agentName,
        status: s.status,
        started_at: s.startedAt,
      })),
  };
};

interface AppEntry {
  id: string;
  name: string;
  kind: string | null;
  url: string | null;
  app_id: string | null;
  site_id: string | null;
}

const slugName = (slug: string) => {
  const words = slug.replace(/[-_]+/g, " ").trim();
  return words ? words[0].toUpperCase() + words.slice(1) : "";
};

/** Apps joined with their sites: live sites first, then the rest; with a site before without; then by name. */
export function joinApps(apps: App[], sites: Site[]): AppEntry[] {
  const byApp = new Map<string, Site>();
  for (const s of sites) if (s.appId && !byApp.has(bareId(s.appId))) byApp.set(bareId(s.appId), s);
  const known = new Set(apps.map((a) => bareId(a.id)));
  const entries: { entry: AppEntry; site: Site | null }[] = apps.map((a) => {
    const site = byApp.get(bareId(a.id)) ?? null;
    return {
      site,
      entry: {
        id: a.id,
        name: a.name || (site ? slugName(site.slug) : "") || "Untitled",
        kind: a.mode ?? site?.mode ?? null,
        url: site?.url ?? null,
        app_id: a.id,
        site_id: site?.id ?? null,
      },
    };
  });
  for (const s of sites) {
    if (s.appId && known.has(bareId(s.appId))) continue;
    entries.push({
      site: s,
      entry: {
        id: s.appId ?? `site:${s.id}`,
        name: slugName(s.slug) || "Untitled",
        kind: s.mode,
        url: s.url,
        app_id: s.appId,
        site_id: s.id,
      },
    });
  }
  const rank = (e: { site: Site | null }) => (e.site?.live ? 0 : e.site ? 1 : 2);
  return entries.sort((a, b) => rank(a) - rank(b) || a.entry.name.localeCompare(b.entry.name)).map((e) => e.entry);
}

async function apps(ctx: ToolContext): Promise<AppEntry[]> {
  const [a, s] = await Promise.allSettled([listApps(ctx.workflows, organization(ctx)), listSites(ctx.workflows, organization(ctx))]);
  if (a.status === "rejected" && s.status === "rejected") throw new ToolError(T.NO_APPS);
  return joinApps(a.status === "fulfilled" ? a.value : [], s.status === "fulfilled" ? s.value : []);
}

const listAppsTool: Tool<"list_apps"> = async (ctx) => ({ apps: await apps(ctx) });

interface Found extends Searchable {
  kind: "decision" | "session" | "chat" | "app" | "ticket";
  id: string;
}

const joined = (...parts: (string | null | undefined)[]) => parts.filter((p) => p).join(" · ");
const none = <T>(): T[] => [];

const search: Tool<"search"> = async (ctx, args) => {
  const query = cutText(args.query?.trim() ?? "", 200);
  if (!query) throw new ToolError(T.NO_QUERY);
  const limit = args.limit;
  const [b, chats, appList, tickets] = await Promise.all([
    board(ctx, ["pipelines", "sessions"]).catch(() => emptyBoard()),
    conversations(ctx).catch(none<Conversation>),
    apps(ctx).catch(none<AppEntry>),
    codePointLength(query) >= 3 ? searchTickets(ctx.workflows, organization(ctx), query).catch(() => []) : Promise.resolve([]),
  ]);
  const items: Found[] = [
    ...b.decisions.map((d): Found => ({
      kind: "decision",
      id: d.envelopeUuid,
      title: d.headline,
      subtitle: d.actorName,
      keywords: [d.envelopeUuid],
    })),
    ...b.sessions.map((s): Found => ({
      kind: "session",
      id: s.uuid,
      title: s.title || "Session",
      subtitle: joined(s.agentName, s.status),
      keywords: [s.uuid],
    })),
    ...chats.map((c): Found => ({
      kind: "chat",
      id: c.id,
      title: plainTitle(c.title) || "Chat",
      subtitle: isCoding(c) ? "Coding session" : "Chat",
      keywords: [c.preview],
    })),
    ...appList.map((a): Found => ({
      kind: "app",
      id: a.id,
      title: a.name,
      subtitle: a.kind ?? "",
      keywords: [a.app_id ?? "", a.site_id ?? "", a.url ?? ""],
    })),
  ];
  const scored = items
    .map((item) => ({ item, score: searchScore(item, query) }))
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score)
    .map((s) => s.item);
  const ticketItems = tickets.map((t): Found => ({
    kind: "ticket",
    id: t.id,
    title: t.title || "Ticket",
    subtitle: joined(t.status, t.priority, t.repository),
    keywords: [],
  }));
  return {
    query,
    results: [...scored, ...ticketItems]
      .slice(0, limit)
      .map((r) => ({ kind: r.kind, id: r.id, title: ellipsize(r.title, 160), subtitle: r.subtitle })),
  };
};

const grantOrganizationName = (ctx: ToolContext, otherwise: string) => ctx.grant.orgName || otherwise;

const openInApp: Tool<"open_in_app"> = async (ctx, args) => {
  const target = toOpenTarget(args.kind ?? "", args.id ?? "");
  if (!target) throw new ToolError(T.BAD_TARGET);
  if (target.kind !== "section" && !inGrantOrganization(ctx)) {
    throw new ToolError(T.otherOrganization(grantOrganizationName(ctx, "the organization it was allowed for"), openLinkFor(target)));
  }
  ctx.navigate(target);
  return { opened: true, kind: target.kind, id: target.id };
};

export const APPROVAL_TOAST_MS = 8_000;

// eslint-disable-next-line no-control-regex -- control characters are what this replaces
const CONTROL_RUNS = /[\u0000-\u001f\u007f]+/g;

/** An AI tool's note to the person: control characters as blanks, at most 280 characters. */
export function approvalMessage(value: string | undefined): string {
  if (value === undefined) return "";
  return cutText(value.replace(CONTROL_RUNS, " ").trim(), 280);
}

const requestApproval: Tool<"request_approval"> = async (ctx, args) => {
  const id = idArg(args.decision_id, "decision_id");
  const decision = await waitingDecision(ctx, id);
  if (!decision) throw new ToolError(T.NOT_WAITING);
  const here = inGrantOrganization(ctx);
  const message = approvalMessage(args.message);
  const note = T.approvalNotification(
    decision.envelopeUuid,
    ctx.display,
    decision.headline,
    message,
    here ? null : grantOrganizationName(ctx, "another organization"),
  );
  await ctx.notify(note).catch(() => {});
  if (here) ctx.navigate({ kind: "decision", id: decision.envelopeUuid });
  ctx.toast(`${ctx.display} asked you to decide: ${ellipsize(decision.headline, 80)}`);
  return { shown: true, decision_id: decision.envelopeUuid, answered: false, addressed_to_you: decision.canDecide, note: T.APPROVAL_NOTE };
};

const PLATFORM_TOOLS: { [N in PlatformToolName]: Tool<N> } = {
  whoami,
  list_waiting_decisions: listWaitingDecisions,
  get_decision: getDecision,
  list_recent_runs: listRecentRuns,
  get_run: getRun,
  list_coding_sessions: listCodingSessions,
  list_apps: listAppsTool,
  search,
  open_in_app: openInApp,
  request_approval: requestApproval,
};

const isPlatformTool = (name: string): name is PlatformToolName =>
  Object.hasOwn(PLATFORM_TOOLS, name) && TOOLS.some((t) => t.name === name);

function run<N extends PlatformToolName>(name: N, ctx: ToolContext, raw: unknown): Promise<unknown> {
  const tool: Tool<N> = PLATFORM_TOOLS[name];
  return tool(ctx, readArgs(name, raw));
}

/** Runs a platform tool on the arguments as they came; an unknown name is a tool error. */
export async function runPlatformTool(name: string, ctx: ToolContext, args: unknown): Promise<unknown> {
  if (!isPlatformTool(name)) throw new ToolError(T.unknownTool(name));
  return run(name, ctx, args);
}
