// Local agents: a coding tool on this computer hired as an actor of the organization. Invoking
// the actor opens a ticket for it; this window polls those tickets and runs each in a local ACP
// session in the folder chosen for it, then answers on the ticket and resolves or blocks it.
// The bindings are kept on this computer, per organization; the platform knows the actor only.
import { errorText, hostname } from "../../native";
import type { AcpEngine } from "../../native/contract";
import type { Clock, TimerId } from "../../lib/clock";
import { firstText, flag, listOf, optText, record, text, v } from "../../lib/decode";
import { persistedFamily } from "../../lib/persisted";
import { Poller } from "../../lib/poller";
import { Store } from "../../lib/store";
import { cutText } from "../../lib/text";
import type { Toasts } from "../../lib/toasts";
import type { AppSession, LiveParts } from "../../session/appSession";
import { isStale, type OrgSession } from "../../session/orgSession";
import type { Notify } from "../notifications/announcers";
import { localTicketStarted } from "../notifications/texts";
import type { LocalSessions } from "./sessions";
import type { TranscriptItem } from "./transcript";
import { ENQUEUE_NAME, enqueueDefinition } from "./enqueue";

export interface LocalAgentBinding {
  actorUuid: string;
  actorName: string;
  configUuid: string;
  engineId: string;
  folder: string;
  enabled: boolean;
  autoApprove?: boolean;
}

export interface LocalAgentsState {
  bindings: LocalAgentBinding[];
  /** The ticket each actor is running now. */
  working: Record<string, string>;
}

const binding = v.object({
  actorUuid: text,
  actorName: text,
  configUuid: text,
  engineId: text,
  folder: text,
  enabled: flag,
  autoApprove: v.optional(v.boolean()),
});
const stored = persistedFamily("local-engines.", listOf(binding), () => []);

export const POLL_MS = 30_000;
export const QUEUED_POLL_MS = 4_000;
export const QUEUED_TOAST_MS = 5_000;
export const ANSWER_MAX = 6_000;
/** How long a ticket's run waits on a permission request before it gives up on it. */
export const PERMISSION_WAIT_MS = 15 * 60_000;
export const PREFERRED_MODES = ["default", "ask", "read-only", "manual"];
export const CALLER_REF = "vistrel-desktop";

/** Lower case, runs of anything but a-z and 0-9 as "-", no "-" at the ends, at most 40 characters. */
export function slug(value: string): string {
  return value
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40);
}

export interface LocalAgentsDeps {
  session: AppSession;
  sessions: LocalSessions;
  clock: Clock;
  toasts: Toasts;
  notify: Notify;
  /** The computer's name (default: the OS plugin's). */
  hostname?: () => Promise<string | null>;
}

export class LocalAgents extends Store<LocalAgentsState> {
  private poller: Poller | null = null;
  private polling = false;

  constructor(private deps: LocalAgentsDeps) {
    super({ bindings: [], working: {} });
  }

  /** The session's hooks of this feature. */
  readonly parts: LiveParts = {
    name: "localAgents",
    arm: () => this.resume(),
    organizationChanged: () => this.resume(),
    disarm: () => this.patch({ bindings: [] }),
  };

  /** The window is signed in to an organization: its bindings, and their polls when one takes work. */
  private resume(): void {
    this.load();
    if (this.get().bindings.some((b) => b.enabled)) {
      void this.deps.sessions.loadEngines().then(() => this.startPolling());
    }
  }

  private orgKey(org: OrgSession | null): string {
    return org?.organizationUuid || "none";
  }

  /** The bindings of the window's organization. */
  load(): void {
    this.patch({ bindings: stored(this.orgKey(this.deps.session.org())).get() });
  }

  /** Rewrites an organization's list; the shown list follows when it is the window's. */
  private write(org: OrgSession | null, change: (list: LocalAgentBinding[]) => LocalAgentBinding[]): void {
    const store = stored(this.orgKey(org));
    const next = change(store.get());
    store.set(next);
    if (org?.current !== false && this.orgKey(this.deps.session.org()) === this.orgKey(org)) this.patch({ bindings: next });
  }

  private run(org: OrgSession, type: string, input: Record<string, unknown>, timeoutMs?: number) {
    return org.guard(org.workflows.run(type, { ...input, organization_uuid: org.organizationUuid }, timeoutMs));
  }

  private requireOrg(): OrgSession {
    const org = this.deps.session.org();
    if (!org) throw new Error("Sign in to Merovant first.");
    return org;
  }

  /** Hires a new actor for an engine that works in a folder. */
  async create(engine: AcpEngine, folder: string): Promise<LocalAgentBinding> {
    const org = this.requireOrg();
    // Stryker disable next-line ArrowFunction: no name reads as no name
    const host = await (this.deps.hostname ?? hostname)().catch(() => null);
    const hostText = host || "this computer";
    const name = `${slug(engine.label)}-on-${slug(host || "computer")}`;
    const workflowType = await this.enqueueWorkflow(org);
    const config = await this.run(org, "agents.agent-config.create", {
      name: `${name}-config`,
      description: `${engine.label} on ${hostText}, run by Merovant Vistrel with the person’s own ${engine.label} sign-in. Work arrives as tickets.`,
      system_prompt: `This actor is ${engine.label} running on ${hostText} through Merovant Vistrel. It does not run in Merovant; invoking it queues a ticket the desktop app picks up.`,
      runtime_profile: "workspace-probe-v1",
      max_steps: 1,
      budget_usd: 0,
      memory_enabled: false,
      tags: { local_engine: engine.id, host: hostText },
    });
    const configUuid = firstText(config, "agent_config_uuid", "uuid");
    const hired = await this.run(org, "staff.hire-actor", {
      agent_config_uuid: configUuid,
      name,
      archetype: "trigger",
      status: "active",
      on_invoke: { workflow_type: workflowType, input_data: {} },
    });
    const made: LocalAgentBinding = {
      actorUuid: firstText(hired, "actor_uuid"),
      actorName: name,
      configUuid,
      engineId: engine.id,
      folder,
      enabled: true,
    };
    this.write(org, (list) => [...list, made]);
    this.startPolling();
    return made;
  }

  /** The workflow type that queues a task: the organization's active one, else a new one. */
  private async enqueueWorkflow(org: OrgSession): Promise<string> {
    const listed = await this.run(org, "data.composition.list", { name: ENQUEUE_NAME, status: "active", limit: 5 });
    const found = v.parse(listOf(record), listed.compositions).find((c) => c.name === ENQUEUE_NAME && c.status === "active");
    if (found) return firstText(found, "workflow_type");
    const saved = await this.run(
      org,
      "composition.save",
      {
        name: ENQUEUE_NAME,
        definition: enqueueDefinition(),
        tags: ["builder"],
        description: "Queue a task for a local coding tool (Merovant Vistrel).",
      },
      240_000,
    );
    if (saved.validation_passed === false) {
      const errors = v.parse(listOf(text), saved.validation_errors);
      throw new Error(`The enqueue workflow didn’t validate: ${errors.join("; ")}`);
    }
    if (firstText(saved, "status") !== "active") {
      await this.run(org, "composition.activate", { composition_uuid: firstText(saved, "composition_uuid") }, 180_000);
    }
    return firstText(saved, "workflow_type");
  }

  /** Archives the actor, deletes its configuration and forgets the binding. */
  async remove(actorUuid: string): Promise<void> {
    const org = this.requireOrg();
    const b = this.get().bindings.find((x) => x.actorUuid === actorUuid);
    if (!b) return;
    // Stryker disable next-line OptionalChaining: a window signed in to an organization has an identity
    const user = this.deps.session.get().identity?.userUuid;
    await this.run(org, "staff.archive-actor", { actor_uuid: actorUuid, ...(user ? { approved_by_user_uuid: user } : {}) });
    await this.run(org, "agents.agent-config.delete", { agent_config_uuid: b.configUuid }).catch((error) => {
      if (isStale(error)) throw error;
    });
    this.write(org, (list) => list.filter((x) => x.actorUuid !== actorUuid));
  }

  private change(actorUuid: string, change: Partial<LocalAgentBinding>): void {
    this.write(this.deps.session.org(), (list) => list.map((b) => (b.actorUuid === actorUuid ? { ...b, ...change } : b)));
  }

  setEnabled(actorUuid: string, on: boolean): void {
    this.change(actorUuid, { enabled: on });
    // Stryker disable next-line ConditionalExpression: polls with no binding switched on ask nothing
    if (on) this.startPolling();
  }
  setAutoApprove(actorUuid: string, on: boolean): void {
    this.change(actorUuid, { autoApprove: on });
  }
  setFolder(actorUuid: string, folder: string): void {
    this.change(actorUuid, { folder });
  }

  /** Queues a task for the actor on the platform, then looks for it a little later. */
  async invoke(actorUuid: string, task: string): Promise<void> {
    const org = this.requireOrg();
    await this.run(org, "staff.invoke-actor", { actor_uuid: actorUuid, input_data: { task }, caller_ref: CALLER_REF });
    this.deps.clock.setTimeout(() => void this.poller?.poke(), QUEUED_POLL_MS);
  }

  /** From now on for the life of the page: a poll at once and then every 30 seconds. */
  startPolling(): void {
    if (this.poller) return;
    this.poller = new Poller({ clock: this.deps.clock, everyMs: POLL_MS, isHidden: () => false, run: () => this.poll() });
    this.poller.start();
  }

  /** Whether a look for work is under way. */
  get isPolling(): boolean {
    return this.polling;
  }

  /** One look for work: one ticket for each enabled binding that is idle. */
  async poll(): Promise<void> {
    if (this.polling) return;
    const org = this.deps.session.org();
    // Stryker disable next-line ConditionalExpression: without an organization every search fails and is let go, so nothing starts either way
    if (!org) return;
    this.polling = true;
    try {
      const idle = this.get().bindings.filter((b) => b.enabled && !this.get().working[b.actorUuid]);
      for (const b of idle) {
        let ticket = "";
        try {
          const found = await this.run(org, "ticket.search", {
            assignee_uuid: b.actorUuid,
            status: ["open"],
            labels: ["local-engine"],
            sort: "created_at",
            order: "asc",
            limit: 1,
          });
          const first = v.parse(listOf(record), found.items)[0];
          ticket = first ? firstText(first, "uuid", "ticket_uuid") : "";
        } catch (error) {
          if (isStale(error)) return;
        }
        // Still this organization's, still idle: the binding may have gone or started meanwhile.
        if (ticket && !this.get().working[b.actorUuid] && this.get().bindings.some((x) => x.actorUuid === b.actorUuid)) {
          void this.runTicket(org, b, ticket);
        }
      }
    } finally {
      this.polling = false;
    }
  }

  private setWorking(actorUuid: string, ticket: string | null): void {
    const working = { ...this.get().working };
    if (ticket) working[actorUuid] = ticket;
    else delete working[actorUuid];
    this.patch({ working });
  }

  /** Runs one ticket in a local session and reports back on it. */
  async runTicket(org: OrgSession, b: LocalAgentBinding, ticket: string): Promise<void> {
    this.setWorking(b.actorUuid, ticket);
    const actor = { ticket_uuid: ticket, actor_type: "actor", actor_uuid: b.actorUuid };
    let handle: string | null = null;
    try {
      const engine = this.deps.sessions.get().engines.find((e) => e.id === b.engineId);
      if (!engine?.installed) throw new Error(`${b.engineId} isn’t available on this computer.`);
      const got = await this.run(org, "ticket.get", { ticket_uuid: ticket });
      const details = got.ticket && typeof got.ticket === "object" ? v.parse(record, got.ticket) : got;
      await this.run(org, "ticket.transition", { ...actor, intent: "start", comment: `Picked up by ${engine.label} on this computer.` });
      const author = ticketAuthor(details);
      handle = await this.deps.sessions.start(engine, b.folder, author ?? "someone in your organization");
      const started = this.deps.sessions.session(handle);
      if (started?.status !== "ready") throw new Error(started?.error || "The tool didn’t start.");
      void this.deps.notify(localTicketStarted(handle, engine.label, firstText(details, "title") || ticket, author)).catch(() => {});
      if (!b.autoApprove) {
        const mode = PREFERRED_MODES.find((m) => started.modes.some((x) => x.id === m));
        if (mode && mode !== started.mode) await this.deps.sessions.setMode(handle, mode);
      }
      const body = firstText(details, "body") || firstText(details, "title");
      const prompt = `${body}\n\n(Merovant ticket ${ticket}. Work in this folder only. When done, reply with a short summary of what you changed.)`;
      const unanswered = this.watchPermissions(handle);
      try {
        await this.deps.sessions.prompt(handle, prompt);
      } finally {
        unanswered.stop();
      }
      const outcome = turnOutcome(this.deps.sessions.session(handle)?.items ?? []);
      const answer = cutText(outcome.answer || "No answer.", ANSWER_MAX);
      await this.run(org, "ticket.comment", { ...actor, body: `${engine.label} on this computer:\n\n${answer}` });
      if (unanswered.timedOut) {
        await this.run(org, "ticket.transition", {
          ...actor,
          to_status: "blocked",
          comment: `Nobody answered ${engine.label}’s request for permission on this computer within ${PERMISSION_WAIT_MS / 60_000} minutes, so it stopped; see the comment above.`,
        });
      } else if (outcome.blocked) {
        await this.run(org, "ticket.transition", {
          ...actor,
          to_status: "blocked",
          comment: outcome.declined
            ? "A change was declined on this computer; see the comment above."
            : "The local tool didn’t finish; see the comment above.",
        });
      } else {
        await this.run(org, "ticket.transition", { ...actor, intent: "resolve", resolution: "done" });
      }
      void this.deps.sessions.stop(handle);
    } catch (error) {
      if (isStale(error)) {
        // The organization is gone from this window: nothing more of this run goes anywhere.
        if (handle) void this.deps.sessions.stop(handle);
      } else {
        const why = `Couldn’t run on this computer: ${errorText(error)}`;
        await this.run(org, "ticket.comment", { ...actor, body: why }).catch(() => {});
        await this.run(org, "ticket.transition", { ...actor, to_status: "blocked" }).catch(() => {});
      }
    } finally {
      this.setWorking(b.actorUuid, null);
    }
  }

  /**
   * A ticket's run may not wait forever on a permission nobody answers: each request still open
   * after the limit is cancelled and the turn stopped.
   */
  private watchPermissions(handle: string) {
    // By the request's place in the transcript: an agent may ask again under the id of one
    // already answered, and that request gets its own time.
    const timers = new Map<number, TimerId>();
    const state = { timedOut: false, stop: () => {} };
    const check = () => {
      const items = this.deps.sessions.session(handle)?.items ?? [];
      items.forEach((i, at) => {
        if (i.kind !== "permission" || i.decided !== null || timers.has(at)) return;
        const id = i.requestId;
        timers.set(
          at,
          this.deps.clock.setTimeout(() => {
            const now = this.deps.sessions.session(handle)?.items[at];
            const open = now?.kind === "permission" && now.requestId === id && now.decided === null;
            if (!open) return;
            state.timedOut = true;
            this.deps.sessions.answer(handle, id, null);
            this.deps.sessions.cancel(handle);
          }, PERMISSION_WAIT_MS),
        );
      });
    };
    const unsubscribe = this.deps.sessions.subscribe(check);
    check();
    state.stop = () => {
      unsubscribe();
      for (const t of timers.values()) this.deps.clock.clearTimeout(t);
    };
    return state;
  }
}

/** Who asked for a ticket's work, as far as the ticket tells. */
export function ticketAuthor(ticket: Record<string, unknown>): string | null {
  const by = v.parse(record, ticket.created_by);
  return v.parse(
    optText,
    firstText(ticket, "created_by_name", "author_name", "requested_by_name", "created_by_email") || firstText(by, "name", "email") || null,
  );
}

/** What a turn left after the prompt: the answer, whether a change was declined, whether it is blocked. */
export function turnOutcome(items: TranscriptItem[]) {
  let lastUser = -1;
  items.forEach((i, n) => {
    if (i.kind === "user") lastUser = n;
  });
  const turn = items.slice(lastUser + 1);
  const answer = turn
    .flatMap((i) => (i.kind === "agent" ? [i.text] : []))
    .join("\n")
    .trim();
  const declined = turn.some(
    (i) => i.kind === "permission" && i.decided !== null && i.options.some((o) => o.name === i.decided && o.kind.startsWith("reject")),
  );
  const danger = turn.some((i) => i.kind === "notice" && i.tone === "danger");
  return { answer, declined, blocked: answer === "" || declined || danger };
}
