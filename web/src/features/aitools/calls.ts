// One AI-tool call, judged and performed: wait for the sign-in to settle, find the tool's grant
// (asking the person the first time), then run a computer tool or a platform tool as the person
// in the organization the tool was allowed for.
import { errorText } from "../../native";
import type { ToolAnswer } from "../../native/contract";
import type { Clock } from "../../lib/clock";
import type { AppSession } from "../../session/appSession";
import { SignedOutError } from "../../session/errors";
import { bareId, loadIdentity, WorkflowClient, type Identity } from "../../session/platform";
import type { OpenTarget } from "../../session/places";
import { untilSignInSettles } from "../navigation/deepLinks";
import type { DesktopNotification } from "../notifications/texts";
import type { AskQueue } from "./asks";
import { isComputerTool, runComputerTool } from "./computerTools";
import type { ComputerUse } from "./computerUse";
import type { Grant, GrantStore } from "./grants";
import { displayName, grantKey, NAME_MAX, PATH_MAX, programKey, shownText } from "./identity";
import * as T from "./texts";
import { runPlatformTool, ToolError, APPROVAL_TOAST_MS } from "./tools";

export interface CallDeps {
  session: AppSession;
  clock: Clock;
  grants: GrantStore;
  asks: AskQueue;
  computerUse: ComputerUse;
  sendGate(): Promise<void>;
  showWindow(): void;
  notify(notification: DesktopNotification): Promise<void>;
  navigate(target: OpenTarget): void;
  toast(text: string, durationMs: number): void;
}

/** A call as handed over by the native host, read at the boundary. */
export interface ToolCall {
  id: number;
  client: { name: string; version: string | null };
  program: string | null;
  tool: string;
  arguments: Record<string, unknown>;
}

/** A platform client for one (person, organization); its `life` stops only its own requests. */
interface PlatformClient {
  id: string;
  workflows: WorkflowClient;
  identity: Promise<Identity> | null;
  life: AbortController;
}

const fail = (text: string): ToolAnswer => ({ text, isError: true });

export class CallHandler {
  private clients = new Map<string, PlatformClient>();
  private organizationsLoad: Promise<void> | null = null;

  constructor(private d: CallDeps) {}

  /** The person signed in now (null unless the phase is "signedIn" with an identity). */
  person(): string | null {
    const s = this.d.session.get();
    // Stryker disable next-line ConditionalExpression,OptionalChaining: only the signed-in phase holds an identity, and it loses it only by leaving the phase
    return s.phase === "signedIn" ? s.identity?.userUuid || null : null;
  }

  /** Forgets every platform client and stops their requests (the person changed). */
  forgetClients(): void {
    for (const client of this.clients.values()) client.life.abort();
    this.clients.clear();
  }

  /** Forgets one client whose scope no longer fits the account; the others keep working. */
  private forgetClient(client: PlatformClient): void {
    client.life.abort();
    // Stryker disable next-line ConditionalExpression: dropping a newer client of the same id costs only one more account read
    if (this.clients.get(client.id) === client) this.clients.delete(client.id);
  }

  async handle(call: ToolCall): Promise<ToolAnswer> {
    await untilSignInSettles(this.d.session, this.d.clock);
    const program = programKey(call.program);
    const key = grantKey(call.client.name, program);
    const display = displayName(call.client.name);
    const computer = isComputerTool(call.tool);
    const user = this.person();
    const identity = this.d.session.get().identity;
    if (!user || !identity) return fail(computer ? T.CU_SIGNED_OUT : T.SIGNED_OUT);

    let grant = this.d.grants.find(key, user);
    if (grant && !(await this.organizationStillOpen(grant))) {
      const org = grant.orgName || "an organization";
      return fail(T.orgGone(display, org, identity.email || "this account"));
    }
    // The Allow of a caller whose program is unknown is stored nowhere: it holds for this call.
    let allowedForThisCall = false;
    if (!grant) {
      const asked = await this.ask(call, key, program, display, user, identity);
      if (typeof asked === "string") return fail(asked);
      grant = asked;
      allowedForThisCall = program === null;
    }

    if (computer) {
      const granted = (person: string) => this.d.grants.find(key, person) !== null || (allowedForThisCall && person === user);
      // Stryker disable next-line ConditionalExpression: the computer tool checks the grant again before it acts
      if (!granted(user)) return fail(T.CU_NO_GRANT);
      return runComputerTool(
        { computerUse: this.d.computerUse, granted, person: () => this.person(), sendGate: this.d.sendGate },
        call.tool,
        key,
        call.arguments,
      );
    }
    return this.platformTool(call, grant, display, user);
  }

  /** Whether the grant's organization is still one of the person's (unknown lists pass). */
  private async organizationStillOpen(grant: Grant): Promise<boolean> {
    if (this.d.session.get().organizations.length === 0) {
      this.organizationsLoad ??= this.d.session
        .loadOrganizations()
        .catch(() => {})
        .finally(() => (this.organizationsLoad = null));
      await this.organizationsLoad;
    }
    const organizations = this.d.session.get().organizations;
    return organizations.length === 0 || organizations.some((o) => o.id === grant.org);
  }

  /** Asks the person; answers the new grant, or the text of the refusal. */
  private async ask(
    call: ToolCall,
    key: string,
    program: string | null,
    display: string,
    user: string,
    identity: Identity,
  ): Promise<Grant | string> {
    const who = identity.email || "you";
    const orgName = identity.organizationName || "your organization";
    const answer = await this.d.asks.ask(
      {
        key,
        client: shownText(call.client.name, NAME_MAX),
        program: program === null ? null : shownText(program, PATH_MAX),
        email: identity.email,
        orgUuid: identity.organizationUuid,
        orgName,
      },
      () => {
        this.d.showWindow();
        void this.d.notify(T.askNotification(key, display, who, orgName)).catch(() => {});
      },
    );
    if (answer === "denied") return T.notAllowed(identity.email || "The person", display);
    if (this.person() !== user) return T.ACCOUNT_CHANGED;
    const grant: Grant = {
      key,
      client: call.client.name,
      program,
      userUuid: user,
      orgUuid: identity.organizationUuid,
      org: identity.org,
      orgName: identity.organizationName || null,
      grantedAt: new Date(this.d.clock.now()).toISOString(),
      ...(identity.email ? { email: identity.email } : {}),
    };
    // A caller whose program is unknown could be any process that claims the name: its "Allow"
    // holds for this call only.
    if (program !== null) this.d.grants.put(grant);
    return grant;
  }

  private client(user: string, grant: Grant): PlatformClient {
    const id = `${bareId(user)}|${grant.org}`;
    let client = this.clients.get(id);
    if (!client) {
      const session = this.d.session;
      const token = (force?: boolean) => session.token(force);
      const life = new AbortController();
      client = {
        id,
        workflows: new WorkflowClient(session.deps.fetch, token, this.d.clock, () => grant.orgUuid, life.signal),
        identity: null,
        life,
      };
      this.clients.set(id, client);
    }
    return client;
  }

  private async clientIdentity(client: PlatformClient, grant: Grant): Promise<Identity> {
    const session = this.d.session;
    client.identity ??= loadIdentity(session.deps.fetch, (f) => session.token(f), grant.orgUuid, client.life.signal);
    try {
      return await client.identity;
    } catch (error) {
      client.identity = null;
      throw error;
    }
  }

  private async platformTool(call: ToolCall, grant: Grant, display: string, user: string): Promise<ToolAnswer> {
    const client = this.client(user, grant);
    const life = client.life.signal;
    // A client is forgotten (and its requests stopped) when the person changes or its scope stops fitting.
    const lost = () => {
      const now = this.person();
      if (now === null) return T.SIGNED_OUT;
      return now === user ? T.orgNotNow(display, grant.orgName || "an organization") : T.ACCOUNT_CHANGED;
    };
    let identity: Identity;
    try {
      identity = await this.clientIdentity(client, grant);
    } catch (error) {
      if (error instanceof SignedOutError) return fail(T.SIGNED_OUT);
      if (life.aborted) return fail(lost());
      return fail(T.cannotAct(grant.orgName || "the allowed organization", errorText(error)));
    }
    if (identity.org !== grant.org || bareId(identity.userUuid) !== bareId(user)) {
      this.forgetClient(client);
      return fail(T.orgNotNow(display, grant.orgName || "an organization"));
    }
    this.d.grants.touch(grant.key, user, new Date(this.d.clock.now()).toISOString());
    try {
      const result = await runPlatformTool(
        call.tool,
        {
          workflows: client.workflows,
          grant,
          display,
          identity,
          now: () => this.d.clock.now(),
          computerUse: { enabled: this.d.computerUse.enabled(user), allowed: this.d.computerUse.isAllowed(user, grant.key) },
          // Stryker disable next-line OptionalChaining: the identity goes only with a sign-out, which ends the call as signed out whatever this throws
          windowOrganization: () => this.d.session.get().identity?.org ?? null,
          navigate: (target) => this.d.navigate(target),
          notify: (n) => this.d.notify(n),
          toast: (text) => this.d.toast(text, APPROVAL_TOAST_MS),
        },
        call.arguments,
      );
      return { text: JSON.stringify(result), isError: false };
    } catch (error) {
      // Stryker disable next-line ConditionalExpression: a refused token signs the window out, which ends the client: answered as signed out all the same
      if (error instanceof SignedOutError) return fail(T.SIGNED_OUT);
      if (error instanceof ToolError) return fail(error.message);
      if (life.aborted) return fail(lost());
      return fail(T.couldntDo(errorText(error)));
    }
  }
}
