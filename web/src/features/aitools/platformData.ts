// The platform's answers the AI tools read beyond the board: workflow runs, the person's
// conversations, apps and hosted sites, and tickets, decoded once here.
import { firstText, flag, listOf, num, optText, record, text, v, type Schema } from "../../lib/decode";
import type { WorkflowClient } from "../../session/platform";

/** The first of the named fields that holds a list, decoded item by item. */
function listIn<T>(answer: Record<string, unknown>, keys: string[], item: Schema<T>): T[] {
  const found = keys.map((k) => answer[k]).find(Array.isArray);
  return v.parse(listOf(item), found ?? []);
}

export interface Run {
  id: string | null;
  workflow_type: string | null;
  state: string | null;
  finished: boolean | null;
  result: string | null;
  started_at: string | null;
  triggered_by: string | null;
}
const runSchema: Schema<Run> = v.pipe(
  record,
  v.transform((r) => ({
    id: firstText(r, "workflow_uuid", "workflow_id") || null,
    workflow_type: v.parse(optText, r.workflow_type),
    state: v.parse(optText, r.state_name),
    finished: r.is_terminal === undefined || r.is_terminal === null ? null : Boolean(r.is_terminal),
    result: v.parse(optText, r.terminal_status),
    started_at: firstText(r, "created_at_iso", "created_at") || null,
    triggered_by: v.parse(optText, r.triggered_by),
  })),
);

export interface RunQuery {
  organization_uuid: string;
  since: string;
  limit: number;
  offset: 0;
  workflow_type_prefixes?: string[];
  is_terminal?: false;
  terminal_status?: string;
}

export async function queryRuns(workflows: WorkflowClient, query: RunQuery): Promise<Run[]> {
  return listIn(await workflows.run("audit.workflow-run.query", query), ["runs", "items", "workflow_runs", "results"], runSchema);
}

export interface Conversation {
  id: string;
  title: string;
  mode: string;
  updatedAt: string | null;
  messages: number;
  preview: string;
}
const conversationSchema: Schema<Conversation> = v.pipe(
  v.object({
    uuid: text,
    id: text,
    conversation_uuid: text,
    title: text,
    mode: text,
    updated_at: optText,
    message_count: num(),
    preview: text,
    last_message_preview: text,
  }),
  v.transform((c) => ({
    id: c.uuid || c.conversation_uuid || c.id,
    title: c.title,
    mode: c.mode,
    updatedAt: c.updated_at,
    messages: c.message_count,
    preview: c.preview || c.last_message_preview,
  })),
  v.check((c) => c.id !== ""),
);

export async function listConversations(workflows: WorkflowClient, organization: string, user: string): Promise<Conversation[]> {
  const answer = await workflows.run("data.chat.conversations.list", { organization_uuid: organization, user_uuid: user, limit: 50 });
  return listIn(answer, ["conversations", "items"], conversationSchema);
}

const CODING_TITLE = /^code ·\s?/i;
export const isCoding = (c: Conversation) => CODING_TITLE.test(c.title) || c.mode === "coding";
/** A conversation's title without its coding mark. */
export const plainTitle = (title: string) => title.replace(CODING_TITLE, "");

export interface App {
  id: string;
  name: string;
  mode: string | null;
}
const appSchema: Schema<App> = v.pipe(
  v.object({ uuid: text, id: text, app_uuid: text, name: text, mode: optText }),
  v.transform((a) => ({ id: a.uuid || a.app_uuid || a.id, name: a.name, mode: a.mode })),
  v.check((a) => a.id !== ""),
);

export interface Site {
  id: string;
  slug: string;
  mode: string | null;
  appId: string | null;
  url: string | null;
  live: boolean;
}
const siteSchema: Schema<Site> = v.pipe(
  v.object({
    uuid: text,
    id: text,
    slug: text,
    mode: optText,
    identity_app_uuid: optText,
    url: optText,
    address: optText,
    status: text,
    suspended: flag,
    redirect_url: optText,
    redirect_to: optText,
  }),
  v.transform((s) => {
    const status = s.status.toLowerCase();
    const suspended = s.suspended || status === "suspended";
    const redirecting = status === "redirecting" || s.redirect_url !== null || s.redirect_to !== null;
    return {
      id: s.uuid || s.id,
      slug: s.slug,
      mode: s.mode,
      appId: s.identity_app_uuid,
      url: s.url ?? s.address,
      live: !suspended && !redirecting,
    };
  }),
  v.check((s) => s.id !== ""),
);

export async function listApps(workflows: WorkflowClient, organization: string): Promise<App[]> {
  return listIn(await workflows.run("identity.app.query", { organization_uuid: organization }), ["apps", "items"], appSchema);
}

export async function listSites(workflows: WorkflowClient, organization: string): Promise<Site[]> {
  const answer = await workflows.run("apphost.site.list", { organization_uuid: organization, limit: 200, offset: 0 });
  return listIn(answer, ["sites", "items"], siteSchema);
}

export interface Ticket {
  id: string;
  title: string;
  status: string;
  priority: string;
  repository: string;
}
const ticketSchema: Schema<Ticket> = v.pipe(
  v.object({ uuid: text, id: text, title: text, status: text, priority: text, repository: text, repo: text }),
  v.transform((t) => ({ id: t.uuid || t.id, title: t.title, status: t.status, priority: t.priority, repository: t.repository || t.repo })),
  v.check((t) => t.id !== ""),
);

export async function searchTickets(workflows: WorkflowClient, organization: string, q: string): Promise<Ticket[]> {
  const answer = await workflows.run("ticket.search", { organization_uuid: organization, q, limit: 8, sort: "last_seen_at" });
  return listIn(answer, ["tickets", "results", "items"], ticketSchema);
}
