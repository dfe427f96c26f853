// The platform client: authorized requests, the workflow client and the identity.
import { sleep, type Clock } from "../lib/clock";
import { services } from "../config/services";
import { NeedsOrganization, SignedOutError, WorkflowError } from "./errors";

export type Fetch = (url: string, init: RequestInit) => Promise<Response>;
export type TokenSource = (force?: boolean) => Promise<string>;

export const WORKFLOW_TIMEOUT_MS = 90_000;
export const WORKFLOW_START_WAIT_MS = 20_000;
export const WORKFLOW_POLL_MS = 1_000;

/** Organization and user ids are compared without dashes and case. */
export const bareId = (id: string | null | undefined) => (id ?? "").replace(/-/g, "").toLowerCase();

async function jsonOf(response: Response): Promise<Record<string, unknown>> {
  try {
    const v = await response.json();
    return v && typeof v === "object" ? v : {};
  } catch {
    return {};
  }
}

const text = (v: unknown) => (typeof v === "string" && v ? v : null);

/** Sends with the current token; a 401 is sent once more with a forced refresh, whose answer stands. */
export async function authorizedRequest(fetch: Fetch, token: TokenSource, url: string, init: RequestInit, headers: Record<string, string>) {
  const send = async (force: boolean) =>
    fetch(url, { ...init, headers: { ...headers, Authorization: `Bearer ${await token(force)}` } });
  const first = await send(false);
  return first.status === 401 ? send(true) : first;
}

export interface WorkflowAnswer {
  workflow_id?: string; is_terminal?: boolean; terminal_status?: string; state_data?: Record<string, unknown>;
  [key: string]: unknown;
}

export class WorkflowClient {
  constructor(
    private fetch: Fetch,
    private token: TokenSource,
    private clock: Clock,
    /** The organization this client acts in, or null for the account's own. */
    public scope: () => string | null = () => null,
  ) {}

  private async request(workflowType: string, method: string, path: string, body?: unknown): Promise<WorkflowAnswer> {
    const headers: Record<string, string> = { Accept: "application/json" };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const scope = this.scope();
    if (scope) headers["X-Merovant-Organization"] = scope;
    const response = await authorizedRequest(
      this.fetch, this.token, `${services.workflowApi}${path}`,
      { method, ...(body !== undefined ? { body: JSON.stringify(body) } : {}) }, headers,
    );
    const answer = await jsonOf(response);
    if (response.ok) return answer as WorkflowAnswer;
    throw new WorkflowError(workflowType, text(answer.message) ?? text(answer.error) ?? `HTTP ${response.status}`, response.status);
  }

  start(workflowType: string, initialData: unknown, waitMs = 0) {
    return this.request(workflowType, "POST", "/api/workflows/start", {
      workflow_type: workflowType, initial_data: initialData, triggered_by: "api", ...(waitMs > 0 ? { wait_ms: waitMs } : {}),
    });
  }
  transition(workflowId: string, action: string, inputData: unknown = {}) {
    return this.request("transition", "POST", `/api/workflows/${encodeURIComponent(workflowId)}/transition`, { action, input_data: inputData });
  }
  state(workflowId: string) {
    return this.request("state", "GET", `/api/workflows/${encodeURIComponent(workflowId)}`);
  }
  get(path: string) {
    return this.request(path, "GET", path);
  }

  /** Starts a workflow and waits for its end; resolves to its final state data. */
  async run(
    workflowType: string, initialData: unknown, timeoutMs = WORKFLOW_TIMEOUT_MS,
    stop?: (stateData: Record<string, unknown>) => boolean,
  ): Promise<Record<string, unknown>> {
    const deadline = this.clock.now() + timeoutMs;
    let answer = await this.start(workflowType, initialData, WORKFLOW_START_WAIT_MS);
    while (answer.is_terminal !== true && !stop?.(answer.state_data ?? {})) {
      if (this.clock.now() > deadline) throw new WorkflowError(workflowType, "timed out waiting for the workflow to finish", 0);
      await sleep(this.clock, WORKFLOW_POLL_MS);
      if (!answer.workflow_id) throw new WorkflowError(workflowType, "response had no workflow_id", 0);
      answer = await this.state(answer.workflow_id);
    }
    const data = answer.state_data ?? {};
    if (answer.terminal_status === "failed") {
      const reason = text(data.failure_reason) ?? text(data.reason) ?? text(data.error) ?? text(data.message) ?? "workflow failed";
      throw new WorkflowError(workflowType, reason, 0);
    }
    return data;
  }
}

export interface Identity { userUuid: string; email: string; name: string; organizationUuid: string; organizationName: string }

/** The signed-in person and organization, from the core API. */
export async function loadIdentity(fetch: Fetch, token: TokenSource, scope: string | null): Promise<Identity> {
  const headers: Record<string, string> = { Accept: "application/json", Authorization: `Bearer ${await token()}` };
  if (scope) headers["X-Merovant-Organization"] = scope;
  const response = await fetch(`${services.coreApi}/auth/me`, { method: "GET", headers });
  const body = await jsonOf(response);
  if (response.status === 401) throw new SignedOutError();
  if (!response.ok) {
    throw new WorkflowError("auth/me", text(body.message) ?? text(body.error) ?? "could not load your account", response.status);
  }
  const user = (body.user ?? {}) as Record<string, unknown>;
  const organization = (body.organization ?? {}) as Record<string, unknown>;
  const account = {
    userUuid: String(user.uuid ?? ""),
    email: text(body.email) ?? text(user.email) ?? "",
    name: text(user.name) ?? "",
  };
  const organizationUuid = text(organization.uuid);
  if (!organizationUuid) throw new NeedsOrganization(account);
  return { ...account, organizationUuid, organizationName: text(organization.name) ?? "" };
}

/** A core API request in the cookie form (subscriptions, file bytes). */
export async function coreCookieRequest(
  fetch: Fetch, token: TokenSource, organization: string | null, path: string,
  options: { method?: string; body?: unknown; bytes?: boolean; fallback: string | ((status: number) => string) },
): Promise<Response> {
  if (!organization) throw new Error("No organization is open.");
  const org = bareId(organization);
  const headers: Record<string, string> = {
    Cookie: `access_token=${await token()}; org_uuid=${org}`,
    "X-Merovant-Organization": org,
    Accept: options.bytes ? "*/*" : "application/json",
  };
  if (options.body !== undefined) headers["Content-Type"] = "application/json";
  const response = await fetch(`${services.coreApi}${path}`, {
    method: options.method ?? "GET", headers, ...(options.body !== undefined ? { body: JSON.stringify(options.body) } : {}),
  });
  if (!response.ok) {
    const body = await jsonOf(response);
    const fallback = typeof options.fallback === "string" ? options.fallback : options.fallback(response.status);
    throw new Error(text(body.error) ?? text(body.message) ?? fallback);
  }
  return response;
}
