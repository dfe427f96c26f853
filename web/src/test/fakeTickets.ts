// The platform's side of local agents on the fake platform: compositions, agent configurations,
// actors (hire, archive, invoke) and tickets, with a queue of tickets per actor. Invoking an
// actor runs its on-invoke composition, which opens a ticket assigned to it, as the platform's
// "local-engine-enqueue" does. Everything asked is recorded for the tests to read.
import type { FakePlatform } from "./fakePlatform";

export { FakePlatform, fakeJwt } from "./fakePlatform";

export interface FakeTicket {
  uuid: string;
  title: string;
  body: string;
  status: string;
  labels: string[];
  assignee_uuid: string;
  created_by_name: string;
  comments: { actor_uuid: string; body: string }[];
  transitions: Record<string, unknown>[];
}
export interface FakeActor {
  actor_uuid: string;
  name: string;
  agent_config_uuid: string;
  status: string;
  on_invoke: Record<string, unknown>;
}

const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });
const fail = (reason: string) => ({ is_terminal: true, terminal_status: "failed", state_data: { failure_reason: reason } });

export class FakeTickets {
  compositions: { composition_uuid: string; name: string; status: string; workflow_type: string; definition: unknown }[] = [];
  configs = new Map<string, Record<string, unknown>>();
  actors = new Map<string, FakeActor>();
  tickets: FakeTicket[] = [];
  /** Who the platform says opened the tickets that invoking an actor creates. */
  invoker = "Grace Hopper";
  private seq = 0;

  constructor(platform: FakePlatform) {
    const id = (prefix: string) => `${prefix}-${String(++this.seq).padStart(4, "0")}`;
    platform.workflow("data.composition.list", (input) =>
      done({
        compositions: this.compositions.filter(
          (c) => (!input.name || c.name === input.name) && (!input.status || c.status === input.status),
        ),
      }),
    );
    platform.workflow("composition.save", (input) => {
      const c = {
        composition_uuid: id("comp"),
        name: input.name,
        status: "draft",
        workflow_type: `composition.${input.name}`,
        definition: input.definition,
      };
      this.compositions.push(c);
      return done({
        validation_passed: true,
        validation_errors: [],
        composition_uuid: c.composition_uuid,
        status: c.status,
        workflow_type: c.workflow_type,
      });
    });
    platform.workflow("composition.activate", (input) => {
      const c = this.compositions.find((x) => x.composition_uuid === input.composition_uuid);
      if (!c) return fail("unknown composition");
      c.status = "active";
      return done({ composition_uuid: c.composition_uuid, status: "active", workflow_type: c.workflow_type });
    });
    platform.workflow("agents.agent-config.create", (input) => {
      const uuid = id("config");
      this.configs.set(uuid, input);
      return done({ agent_config_uuid: uuid });
    });
    platform.workflow("agents.agent-config.delete", (input) => {
      this.configs.delete(input.agent_config_uuid);
      return done({ deleted: true });
    });
    platform.workflow("staff.hire-actor", (input) => {
      if (!this.configs.has(input.agent_config_uuid)) return fail("unknown agent config");
      const actor = {
        actor_uuid: id("actor"),
        name: input.name,
        agent_config_uuid: input.agent_config_uuid,
        status: input.status,
        on_invoke: input.on_invoke,
      };
      this.actors.set(actor.actor_uuid, actor);
      return done({ actor_uuid: actor.actor_uuid });
    });
    platform.workflow("staff.archive-actor", (input) => {
      const actor = this.actors.get(input.actor_uuid);
      if (!actor) return fail("unknown actor");
      actor.status = "archived";
      return done({ actor_uuid: actor.actor_uuid, status: "archived" });
    });
    platform.workflow("staff.invoke-actor", (input) => {
      const actor = this.actors.get(input.actor_uuid);
      if (!actor || actor.status !== "active") return fail("unknown or archived actor");
      const composition = this.compositions.find((c) => c.workflow_type === actor.on_invoke.workflow_type && c.status === "active");
      if (!composition) return fail("the actor's workflow is not active");
      const ticket = this.queue(actor.actor_uuid, String(input.input_data?.task ?? ""));
      return done({ invoked: true, ticket_uuid: ticket.uuid });
    });
    platform.workflow("ticket.search", (input) =>
      done({
        items: this.tickets
          .filter(
            (t) =>
              t.assignee_uuid === input.assignee_uuid &&
              (!input.status || input.status.includes(t.status)) &&
              (input.labels ?? []).every((l: string) => t.labels.includes(l)),
          )
          .slice(0, input.limit ?? 20)
          .map((t) => ({ uuid: t.uuid, title: t.title, status: t.status })),
      }),
    );
    platform.workflow("ticket.get", (input) => {
      const t = this.ticket(input.ticket_uuid);
      return t ? done({ ticket: { ...t, comments: undefined, transitions: undefined } }) : fail("ticket not found");
    });
    platform.workflow("ticket.comment", (input) => {
      const t = this.ticket(input.ticket_uuid);
      if (!t) return fail("ticket not found");
      t.comments.push({ actor_uuid: input.actor_uuid, body: input.body });
      return done({ comment_uuid: id("comment") });
    });
    platform.workflow("ticket.transition", (input) => {
      const t = this.ticket(input.ticket_uuid);
      if (!t) return fail("ticket not found");
      t.transitions.push(input);
      if (input.intent === "start") t.status = "in_progress";
      else if (input.intent === "resolve") t.status = "resolved";
      else if (input.to_status) t.status = input.to_status;
      return done({ ticket_uuid: t.uuid, status: t.status });
    });
  }

  /** Opens a ticket for an actor, as its enqueue composition does. */
  queue(actorUuid: string, task: string): FakeTicket {
    const ticket: FakeTicket = {
      uuid: `ticket-${String(++this.seq).padStart(4, "0")}`,
      title: task,
      body: task,
      status: "open",
      labels: ["local-engine"],
      assignee_uuid: actorUuid,
      created_by_name: this.invoker,
      comments: [],
      transitions: [],
    };
    this.tickets.push(ticket);
    return ticket;
  }

  ticket(uuid: string): FakeTicket | undefined {
    return this.tickets.find((t) => t.uuid === uuid);
  }

  /** The open tickets waiting for an actor, oldest first. */
  queueOf(actorUuid: string): FakeTicket[] {
    return this.tickets.filter((t) => t.assignee_uuid === actorUuid && t.status === "open");
  }
}
