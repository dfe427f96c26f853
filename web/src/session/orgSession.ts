// One organization session: the organization this window works in for one signed-in person,
// an AbortSignal that ends with it, and a workflow client scoped to it. The AppSession replaces
// it when the window switches organization and ends it on sign-out, so work started for an
// organization (a load, a poll, an action) can tell that its answer no longer belongs on screen.
import type { Clock } from "../lib/clock";
import { orgId, type OrgId } from "./orgId";
import { WorkflowClient, type Fetch, type TokenSource } from "./platform";

/** The answer of work whose organization (or person) is gone; callers drop it silently. */
export class StaleError extends Error {
  constructor() {
    super("The organization or the person changed; this answer is dropped.");
    this.name = "StaleError";
  }
}

export const isStale = (error: unknown): error is StaleError => error instanceof StaleError;

export interface OrgSessionDeps {
  fetch: Fetch;
  token: TokenSource;
  clock: Clock;
}

export class OrgSession {
  private controller = new AbortController();
  readonly workflows: WorkflowClient;

  constructor(
    /** The organization's uuid as the platform gave it. */
    readonly organizationUuid: string,
    /** The organization header this window sends, or null for the account's own organization. */
    readonly scope: string | null,
    deps: OrgSessionDeps,
    /** The person's own lifetime: its end ends this session too. */
    parent?: AbortSignal,
  ) {
    this.workflows = new WorkflowClient(deps.fetch, deps.token, deps.clock, () => scope, this.controller.signal);
    if (parent) {
      if (parent.aborted) this.end();
      else parent.addEventListener("abort", () => this.end(), { once: true });
    }
  }

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  /** True while this is the window's organization for the same person. */
  get current(): boolean {
    return !this.controller.signal.aborted;
  }

  /** The organization, to compare and key by. */
  get id(): OrgId {
    return orgId(this.organizationUuid);
  }

  end(): void {
    if (!this.controller.signal.aborted) this.controller.abort(new StaleError());
  }

  /**
   * Waits for work done for this organization. Once the organization is gone its answer, or
   * its failure, becomes a StaleError: nothing of it may reach the screen.
   */
  async guard<T>(work: Promise<T>): Promise<T> {
    let value: T;
    try {
      value = await work;
    } catch (error) {
      if (!this.current) throw new StaleError();
      throw error;
    }
    if (!this.current) throw new StaleError();
    return value;
  }
}
