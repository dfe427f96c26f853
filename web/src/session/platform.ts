// The platform client: authorized requests, the workflow client and the identity.
import { sleep, type Clock } from "../lib/clock";
import { errorText } from "../native";
import { decodeOr, optText, record, text, v } from "../lib/decode";
import { services } from "../config/services";
import { NeedsOrganization, SignedOutError, WorkflowError } from "./errors";
import { orgId, type OrgId } from "./orgId";

export type Fetch = (url: string, init: RequestInit) => Promise<Response>;
export type TokenSource = (force?: boolean) => Promise<string>;

export const WORKFLOW_TIMEOUT_MS = 90_000;
export const WORKFLOW_START_WAIT_MS = 20_000;
export const WORKFLOW_POLL_MS = 1_000;

/** User and other ids are compared without dashes and case (organizations are an `OrgId`). */
export const bareId = (id: string | null | undefined) => (id ?? "").replace(/-/g, "").toLowerCase();

/** The answer's JSON object, or null when the body is unreadable or no object. */
async function objectOf(response: Response): Promise<Record<string, unknown> | null> {
  try {
    return decodeOr(v.record(v.string(), v.unknown()), await response.json(), null);
  } catch {
    return null;
  }
}

/** The answer's JSON object; an unreadable body (or one that is no object) reads as empty. */
export async function jsonOf(response: Response): Promise<Record<string, unknown>> {
  return (await objectOf(response)) ?? {};
}

/** The first non-empty text among an answer's fields, else null. */
const messageOf = (answer: Record<string, unknown>, ...keys: string[]) => {
  for (const k of keys) {
    const t = decodeOr(optText, answer[k], null);
    if (t) return t;
  }
  return null;
};

/**
 * Sends a request. One that could not be made fails as the page's own fetch fails, with a
 * TypeError: the native fetch fails with its message as text, and the callers tell an
 * unreachable platform by the error's type. A cancelled request fails as it did.
 */
export async function sendRequest(fetch: Fetch, url: string, init: RequestInit): Promise<Response> {
  try {
    return await fetch(url, init);
  } catch (error) {
    if (error instanceof Error || init.signal?.aborted) throw error;
    throw new TypeError(errorText(error), { cause: error });
  }
}

/** Sends with the current token; a 401 is sent once more with a forced refresh, whose answer stands. */
export async function authorizedRequest(fetch: Fetch, token: TokenSource, url: string, init: RequestInit, headers: Record<string, string>) {
  const attempt = async (force: boolean) =>
    sendRequest(fetch, url, { ...init, headers: { ...headers, Authorization: `Bearer ${await token(force)}` } });
  const first = await attempt(false);
  return first.status === 401 ? attempt(true) : first;
}

/** A workflow API answer about one run. */
export interface WorkflowAnswer {
  workflow_id: string | null;
  is_terminal: boolean;
  terminal_status: string | null;
  state_data: Record<string, unknown>;
  /** The whole answer, for callers of `get` that read other fields. */
  raw: Record<string, unknown>;
}

const workflowAnswer = v.object({
  workflow_id: optText,
  is_terminal: v.fallback(v.boolean(), false),
  terminal_status: optText,
  state_data: record,
});

function readAnswer(raw: Record<string, unknown>): WorkflowAnswer {
  const a = v.parse(workflowAnswer, raw);
  return { workflow_id: a.workflow_id, is_terminal: a.is_terminal, terminal_status: a.terminal_status, state_data: a.state_data, raw };
}

export class WorkflowClient {
  constructor(
    private fetch: Fetch,
    private token: TokenSource,
    private clock: Clock,
    /** The organization this client acts in, or null for the account's own. */
    public scope: () => string | null = () => null,
    /** Aborting it cancels the client's requests and waits (the organization it served is gone). */
    readonly signal?: AbortSignal,
  ) {}

  private async request(workflowType: string, method: string, path: string, body?: unknown): Promise<WorkflowAnswer> {
    this.signal?.throwIfAborted();
    const headers: Record<string, string> = { Accept: "application/json" };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const scope = this.scope();
    if (scope) headers["X-Merovant-Organization"] = scope;
    const response = await authorizedRequest(
      this.fetch,
      this.token,
      `${services.workflowApi}${path}`,
      { method, ...(body !== undefined ? { body: JSON.stringify(body) } : {}), ...(this.signal ? { signal: this.signal } : {}) },
      headers,
    );
    const answer = await jsonOf(response);
    this.signal?.throwIfAborted();
    if (response.ok) return readAnswer(answer);
    throw new WorkflowError(workflowType, messageOf(answer, "message", "error") ?? `HTTP ${response.status}`, response.status);
  }

  start(workflowType: string, initialData: unknown, waitMs = 0) {
    return this.request(workflowType, "POST", "/api/workflows/start", {
      workflow_type: workflowType,
      initial_data: initialData,
      triggered_by: "api",
      ...(waitMs > 0 ? { wait_ms: waitMs } : {}),
    });
  }
  transition(workflowId: string, action: string, inputData: unknown = {}) {
    return this.request("transition", "POST", `/api/workflows/${encodeURIComponent(workflowId)}/transition`, {
      action,
      input_data: inputData,
    });
  }
  state(workflowId: string) {
    return this.request("state", "GET", `/api/workflows/${encodeURIComponent(workflowId)}`);
  }
  get(path: string) {
    return this.request(path, "GET", path);
  }

  /** Starts a workflow and waits for its end; resolves to its final state data. */
  async run(
    workflowType: string,
    initialData: unknown,
    timeoutMs = WORKFLOW_TIMEOUT_MS,
    stop?: (stateData: Record<string, unknown>) => boolean,
  ): Promise<Record<string, unknown>> {
    const deadline = this.clock.now() + timeoutMs;
    let answer = await this.start(workflowType, initialData, WORKFLOW_START_WAIT_MS);
    while (!answer.is_terminal && !stop?.(answer.state_data)) {
      if (this.clock.now() > deadline) throw new WorkflowError(workflowType, "timed out waiting for the workflow to finish", 0);
      await sleep(this.clock, WORKFLOW_POLL_MS, this.signal);
      if (!answer.workflow_id) throw new WorkflowError(workflowType, "response had no workflow_id", 0);
      answer = await this.state(answer.workflow_id);
    }
    const data = answer.state_data;
    if (answer.terminal_status === "failed") {
      const reason = messageOf(data, "failure_reason", "reason", "error", "message") ?? "workflow failed";
      throw new WorkflowError(workflowType, reason, 0);
    }
    return data;
  }
}

export interface Identity {
  userUuid: string;
  email: string;
  name: string;
  /** As the platform wrote it: what requests in its name carry. */
  organizationUuid: string;
  /** The same organization, compared and keyed by. */
  org: OrgId;
  organizationName: string;
}

const identityAnswer = v.object({
  email: text,
  user: v.fallback(v.object({ uuid: text, email: text, name: text }), () => ({ uuid: "", email: "", name: "" })),
  organization: v.fallback(v.object({ uuid: text, name: text }), () => ({ uuid: "", name: "" })),
});

export const UNREADABLE_ACCOUNT = "Merovant's answer about your account could not be read. Trying again shortly.";

/** The signed-in person and organization, from the core API. */
export async function loadIdentity(fetch: Fetch, token: TokenSource, scope: string | null, signal?: AbortSignal): Promise<Identity> {
  const headers: Record<string, string> = { Accept: "application/json", Authorization: `Bearer ${await token()}` };
  if (scope) headers["X-Merovant-Organization"] = scope;
  const response = await sendRequest(fetch, `${services.coreApi}/auth/me`, { method: "GET", headers, ...(signal ? { signal } : {}) });
  const answer = await objectOf(response);
  const body = answer ?? {};
  if (response.status === 401) throw new SignedOutError();
  if (!response.ok) {
    throw new WorkflowError("auth/me", messageOf(body, "message", "error") ?? "could not load your account", response.status);
  }
  const me = v.parse(identityAnswer, body);
  // A body that is no account (a captive portal's page, a proxy's error) is a failure like a
  // 5xx, never an account without an organization.
  if (answer === null || (!me.user.uuid && !me.email && !me.user.email))
    throw new WorkflowError("auth/me", UNREADABLE_ACCOUNT, response.status);
  const account = { userUuid: me.user.uuid, email: me.email || me.user.email, name: me.user.name };
  if (!me.organization.uuid) throw new NeedsOrganization(account);
  return { ...account, organizationUuid: me.organization.uuid, org: orgId(me.organization.uuid), organizationName: me.organization.name };
}

/** A core API request in the cookie form (subscriptions, file bytes). */
export async function coreCookieRequest(
  fetch: Fetch,
  token: TokenSource,
  organization: OrgId | null,
  path: string,
  options: { method?: string; body?: unknown; bytes?: boolean; fallback: string | ((status: number) => string) },
): Promise<Response> {
  if (!organization) throw new Error("No organization is open.");
  const headers: Record<string, string> = {
    Cookie: `access_token=${await token()}; org_uuid=${organization}`,
    "X-Merovant-Organization": organization,
    Accept: options.bytes ? "*/*" : "application/json",
  };
  if (options.body !== undefined) headers["Content-Type"] = "application/json";
  const response = await sendRequest(fetch, `${services.coreApi}${path}`, {
    method: options.method ?? "GET",
    headers,
    ...(options.body !== undefined ? { body: JSON.stringify(options.body) } : {}),
  });
  if (!response.ok) {
    const body = await jsonOf(response);
    const fallback = typeof options.fallback === "string" ? options.fallback : options.fallback(response.status);
    throw new WorkflowError(path, messageOf(body, "error", "message") ?? fallback, response.status);
  }
  return response;
}
