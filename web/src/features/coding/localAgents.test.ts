// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setTestPlatform } from "../../config/services";
import { cachedDataCleared } from "../../lib/persisted";
import type { Json } from "../../native/contract";
import { FakePlatform } from "../../test/fakePlatform";
import { FakeTickets } from "../../test/fakeTickets";
import { endTestSessions, testSession, type TestSession } from "../../test/session";
import { quietBoard, settle, until } from "../../test/harness";
import { LocalSessions } from "./sessions";
import { FakeAcp, readyAgent } from "./test/fakeAcp";
import type { DesktopNotification } from "../notifications/texts";
import { LocalAgents, slug, ticketAuthor, turnOutcome } from "./localAgents";
import type { TranscriptItem } from "./transcript";
import { ENQUEUE_NAME } from "./enqueue";

const CLAUDE = { id: "claude-code", label: "Claude Code", installed: true, launchable: true };
const CODEX = { id: "codex", label: "Codex", installed: false, launchable: false };
const ORG = "AAAAAAAA-0000-0000-0000-000000000001";

let platform: FakePlatform;
beforeAll(async () => {
  platform = await new FakePlatform().start();
  setTestPlatform(platform.origin);
});
afterAll(() => platform.stop());
afterEach(() => endTestSessions());

interface World extends TestSession {
  acp: FakeAcp;
  tickets: FakeTickets;
  sessions: LocalSessions;
  agents: LocalAgents;
  notes: DesktopNotification[];
  /** What the agent does with each prompt (default: answers "Done." and ends the turn). */
  onPrompt: (handle: string, id: number) => void;
}

let w: World;
beforeEach(async () => {
  localStorage.clear();
  cachedDataCleared.emit();
  platform.reset();
  quietBoard(platform);
  const t = testSession();
  const acp = new FakeAcp();
  acp.engineList = [CLAUDE, CODEX];
  const notes: DesktopNotification[] = [];
  const notify = async (n: DesktopNotification) => void notes.push(n);
  const sessions = new LocalSessions({ clock: t.clock, notify, native: acp, desktop: () => true, hasFocus: () => true });
  const agents = new LocalAgents({
    session: t.session,
    sessions,
    clock: t.clock,
    toasts: t.toasts,
    notify,
    hostname: async () => "Ada's ThinkPad",
  });
  t.session.attach([agents.parts]);
  w = { ...t, acp, tickets: new FakeTickets(platform), sessions, agents, notes, onPrompt: () => {} };
  w.onPrompt = (handle, id) => {
    acp.update(handle, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "Done." } });
    acp.agent(handle, { jsonrpc: "2.0", id, result: { stopReason: "end_turn" } });
  };
  const ready = readyAgent(["ask", "manual", "bypass"], "bypass");
  acp.auto = (handle, method) => {
    if (method === "session/prompt") {
      const id = acp.requests("session/prompt").at(-1)!.message.id as number;
      queueMicrotask(() => w.onPrompt(handle, id));
      return undefined;
    }
    if (method === "session/set_mode") return {} as Json;
    return ready(handle, method);
  };
  await t.session.start();
  await until(() => t.session.get().phase === "signedIn" && t.session.org() !== null);
  await sessions.loadEngines();
});

async function makeAgent(folder = "/home/ada/shop") {
  const made = await w.agents.create(CLAUDE, folder);
  // Making one starts the polls with a first look at once: let it end.
  await until(() => !w.agents.isPolling);
  return made;
}

/** The looks for work asked of the platform, for one actor or for all. */
const searches = (actor?: string) =>
  platform.started.filter((s) => s.type === "ticket.search" && (!actor || s.data.assignee_uuid === actor)).length;

/** Polls once and waits for the actor's ticket run to end. */
async function runOnce(actor: string) {
  await until(() => !w.agents.isPolling);
  await w.agents.poll();
  await until(() => Boolean(w.agents.get().working[actor]) || !w.tickets.queueOf(actor).length);
  await until(() => !w.agents.get().working[actor]);
}

describe("making an agent", () => {
  it("saves and activates the enqueue composition once, then hires an actor for the engine", async () => {
    const made = await makeAgent();
    expect(w.tickets.compositions).toMatchObject([{ name: ENQUEUE_NAME, status: "active" }]);
    const saved = platform.started.find((s) => s.type === "composition.save")!.data;
    expect(saved).toMatchObject({
      name: ENQUEUE_NAME,
      tags: ["builder"],
      description: "Queue a task for a local coding tool (Merovant Vistrel).",
      organization_uuid: ORG,
    });
    expect(saved.definition.layers[0].steps[0].input_mapping.assignee_uuid).toEqual({ source: "input", field: "actor_uuid" });
    const config = [...w.tickets.configs.values()][0];
    expect(config).toMatchObject({
      name: "claude-code-on-ada-s-thinkpad-config",
      runtime_profile: "workspace-probe-v1",
      max_steps: 1,
      budget_usd: 0,
      memory_enabled: false,
      tags: { local_engine: "claude-code", host: "Ada's ThinkPad" },
      description:
        "Claude Code on Ada's ThinkPad, run by Merovant Vistrel with the person’s own Claude Code sign-in. Work arrives as tickets.",
    });
    const actor = w.tickets.actors.get(made.actorUuid)!;
    expect(actor).toMatchObject({
      name: "claude-code-on-ada-s-thinkpad",
      status: "active",
      on_invoke: { workflow_type: `composition.${ENQUEUE_NAME}`, input_data: {} },
    });
    expect(made).toEqual({
      actorUuid: actor.actor_uuid,
      actorName: actor.name,
      configUuid: actor.agent_config_uuid,
      engineId: "claude-code",
      folder: "/home/ada/shop",
      enabled: true,
    });
    expect(JSON.parse(localStorage.getItem(`local-engines.${ORG}`)!)).toEqual([made]);
    expect(platform.started.find((s) => s.type === "data.composition.list")!.data).toMatchObject({ name: ENQUEUE_NAME, status: "active" });
    expect(platform.started.find((s) => s.type === "staff.hire-actor")!.data).toMatchObject({ archetype: "trigger", status: "active" });
    // A second one reuses the active composition.
    const second = await w.agents.create(CLAUDE, "/home/ada/other");
    expect(platform.started.filter((s) => s.type === "composition.save")).toHaveLength(1);
    expect(w.tickets.actors.get(second.actorUuid)!.on_invoke).toEqual({ workflow_type: `composition.${ENQUEUE_NAME}`, input_data: {} });
    expect(w.agents.get().bindings).toHaveLength(2);
  });

  it("removing archives the actor and deletes its config; a refused archive keeps the binding", async () => {
    const made = await makeAgent();
    platform.workflow("staff.archive-actor", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: "not allowed" },
    }));
    await expect(w.agents.remove(made.actorUuid)).rejects.toThrow("not allowed");
    expect(w.agents.get().bindings).toHaveLength(1);
    w.tickets = new FakeTickets(platform);
    w.tickets.actors.set(made.actorUuid, {
      actor_uuid: made.actorUuid,
      name: "x",
      agent_config_uuid: made.configUuid,
      status: "active",
      on_invoke: {},
    });
    await w.agents.remove(made.actorUuid);
    expect(w.tickets.actors.get(made.actorUuid)!.status).toBe("archived");
    expect(platform.started.find((s) => s.type === "staff.archive-actor")!.data).toMatchObject({
      approved_by_user_uuid: "11111111-1111-1111-1111-111111111111",
    });
    expect(platform.started.filter((s) => s.type === "agents.agent-config.delete").map((s) => s.data.agent_config_uuid)).toEqual([
      made.configUuid,
    ]);
    expect(w.agents.get().bindings).toEqual([]);
  });

  it("a config that cannot be deleted does not stop the removal: the actor is archived and the binding goes", async () => {
    const made = await makeAgent();
    platform.workflow("agents.agent-config.delete", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: "config in use" },
    }));
    await w.agents.remove(made.actorUuid);
    expect(w.tickets.actors.get(made.actorUuid)!.status).toBe("archived");
    expect(platform.started.filter((s) => s.type === "agents.agent-config.delete")).toHaveLength(1);
    expect(w.agents.get().bindings).toEqual([]);
    expect(JSON.parse(localStorage.getItem(`local-engines.${ORG}`)!)).toEqual([]);
  });

  it("without the computer's name, names the agent for a computer", async () => {
    const agents = new LocalAgents({
      session: w.session,
      sessions: w.sessions,
      clock: w.clock,
      toasts: w.toasts,
      notify: async () => {},
      hostname: async () => Promise.reject("no name"),
    });
    const made = await agents.create(CLAUDE, "/home/ada/shop");
    expect(made.actorName).toBe("claude-code-on-computer");
    expect([...w.tickets.configs.values()][0]).toMatchObject({
      name: "claude-code-on-computer-config",
      tags: { local_engine: "claude-code", host: "this computer" },
      description:
        "Claude Code on this computer, run by Merovant Vistrel with the person’s own Claude Code sign-in. Work arrives as tickets.",
      system_prompt:
        "This actor is Claude Code running on this computer through Merovant Vistrel. It does not run in Merovant; invoking it queues a ticket the desktop app picks up.",
    });
  });

  it.each([
    ["doesn't validate", { validation_passed: false, validation_errors: ["no steps", "bad input"], status: "draft" }],
    ["is saved active already", { validation_passed: true, composition_uuid: "comp-9", status: "active" }],
  ])("an enqueue composition that %s", async (how, answer) => {
    platform.workflow("composition.save", () => ({
      is_terminal: true,
      state_data: { workflow_type: "composition.local-engine-enqueue", ...answer },
    }));
    const making = w.agents.create(CLAUDE, "/home/ada/shop");
    if (how === "doesn't validate") {
      await expect(making).rejects.toThrow("The enqueue workflow didn’t validate: no steps; bad input");
      expect(platform.started.filter((x) => x.type === "staff.hire-actor")).toEqual([]);
      expect(w.agents.get().bindings).toEqual([]);
    } else {
      await making;
      expect(platform.started.filter((x) => x.type === "composition.activate")).toEqual([]);
      expect(w.agents.get().bindings).toHaveLength(1);
    }
  });

  it("a binding's folder and switches are kept on this computer; removing one it doesn't know asks nothing", async () => {
    const made = await makeAgent();
    w.agents.setFolder(made.actorUuid, "/home/ada/new");
    w.agents.setEnabled(made.actorUuid, false);
    w.agents.setAutoApprove(made.actorUuid, true);
    const kept = { ...made, folder: "/home/ada/new", enabled: false, autoApprove: true };
    expect(w.agents.get().bindings).toEqual([kept]);
    expect(JSON.parse(localStorage.getItem(`local-engines.${ORG}`)!)).toEqual([kept]);
    await w.agents.remove("someone-else");
    expect(platform.started.filter((x) => x.type === "staff.archive-actor")).toEqual([]);
    expect(w.agents.get().bindings).toEqual([kept]);
  });

  it("looks through a list of compositions for the active enqueue one, and reads a config's short id", async () => {
    platform.workflow("data.composition.list", () => ({
      is_terminal: true,
      state_data: {
        compositions: [
          { name: "other", status: "active", workflow_type: "composition.other" },
          { name: ENQUEUE_NAME, status: "draft", workflow_type: "composition.draft" },
        ],
      },
    }));
    const create = platform.workflows.get("agents.agent-config.create")!;
    platform.workflow("agents.agent-config.create", async (input, req) => {
      const answer = (await create(input, req)) as { state_data: { agent_config_uuid: string } };
      return { is_terminal: true, state_data: { uuid: answer.state_data.agent_config_uuid } };
    });
    const made = await w.agents.create(CLAUDE, "/home/ada/shop");
    expect(platform.started.filter((x) => x.type === "composition.save")).toHaveLength(1);
    expect(w.tickets.actors.get(made.actorUuid)!.on_invoke).toMatchObject({ workflow_type: `composition.${ENQUEUE_NAME}` });
    expect(made.configUuid).toBe([...w.tickets.configs.keys()][0]);
  });

  it("removing one agent keeps the others", async () => {
    const [one, two] = [await makeAgent("/home/ada/one"), await makeAgent("/home/ada/two")];
    await w.agents.remove(one.actorUuid);
    expect(w.agents.get().bindings).toEqual([two]);
    expect(JSON.parse(localStorage.getItem(`local-engines.${ORG}`)!)).toEqual([two]);
  });

  it("names are slugs of at most 40 characters", () => {
    expect(slug("  Claude Code!! ")).toBe("claude-code");
    expect(slug("Ünïcode—Host.local")).toBe("n-code-host-local");
    expect(slug("x".repeat(50))).toHaveLength(40);
  });
});

describe("running tickets", () => {
  it("runs a queued ticket in a local session and resolves it with the answer", async () => {
    const made = await makeAgent();
    await w.agents.invoke(made.actorUuid, "Add a README");
    expect(platform.started.find((s) => s.type === "staff.invoke-actor")!.data).toEqual({
      actor_uuid: made.actorUuid,
      input_data: { task: "Add a README" },
      caller_ref: "vistrel-desktop",
      organization_uuid: ORG,
    });
    const [ticket] = w.tickets.queueOf(made.actorUuid);
    await runOnce(made.actorUuid);
    const session = w.sessions.get().sessions[0];
    expect(session).toMatchObject({ cwd: "/home/ada/shop", requestedBy: "Grace Hopper", status: "ended", mode: "ask" });
    expect(w.acp.requests("session/prompt")[0].message.params).toMatchObject({
      prompt: [
        {
          type: "text",
          text: `Add a README\n\n(Merovant ticket ${ticket.uuid}. Work in this folder only. When done, reply with a short summary of what you changed.)`,
        },
      ],
    });
    expect(ticket.comments.map((c) => c.body)).toEqual(["Claude Code on this computer:\n\nDone."]);
    expect(ticket.transitions).toMatchObject([
      { intent: "start", comment: "Picked up by Claude Code on this computer.", actor_type: "actor", actor_uuid: made.actorUuid },
      { intent: "resolve", resolution: "done" },
    ]);
    expect(ticket.status).toBe("resolved");
    expect(w.notes).toEqual([
      {
        id: `acp:${session.handle}`,
        title: "Claude Code started a Merovant task on this computer",
        body: "Add a README · from Grace Hopper",
      },
    ]);
  });

  it.each([
    ["a declined change", "reject", "A change was declined on this computer; see the comment above."],
    ["no answer text", "silent", "The local tool didn’t finish; see the comment above."],
    ["an agent error after some text", "error", "The local tool didn’t finish; see the comment above."],
  ])("%s blocks the ticket", async (_name, how, comment) => {
    const made = await makeAgent();
    const ticket = w.tickets.queue(made.actorUuid, "Delete the logs");
    w.onPrompt = (handle, id) => {
      if (how === "silent") return void w.acp.agent(handle, { jsonrpc: "2.0", id, result: { stopReason: "end_turn" } });
      if (how === "error") {
        w.acp.update(handle, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "Left them." } });
        return void w.acp.agent(handle, { jsonrpc: "2.0", id, error: { code: -32603, message: "Internal error" } });
      }
      w.acp.agent(handle, {
        jsonrpc: "2.0",
        id: "p1",
        method: "session/request_permission",
        params: {
          toolCall: { title: "rm -rf logs" },
          options: [
            { optionId: "ok", name: "Allow", kind: "allow_once" },
            { optionId: "no", name: "Reject", kind: "reject_once" },
          ],
        },
      });
      w.sessions.answer(handle, "p1", { optionId: "no", name: "Reject", kind: "reject_once" });
      w.acp.update(handle, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "Left them." } });
      w.acp.agent(handle, { jsonrpc: "2.0", id, result: { stopReason: "end_turn" } });
    };
    await runOnce(made.actorUuid);
    expect(ticket.status).toBe("blocked");
    expect(ticket.transitions.at(-1)).toMatchObject({ to_status: "blocked", comment });
    expect(ticket.comments[0].body).toBe(`Claude Code on this computer:\n\n${how === "silent" ? "No answer." : "Left them."}`);
  });

  it.each([
    [
      "a title and no body or author",
      { title: "Fix the build", body: "", created_by_name: "" },
      "Fix the build",
      "Fix the build",
      "someone in your organization",
    ],
    ["a body and no title", { title: "", body: "Fix the flaky test", created_by_name: "Lin" }, "Fix the flaky test", null, "Lin"],
  ])("a ticket with %s", async (_name, fields, prompt, title, requestedBy) => {
    const made = await makeAgent();
    const ticket = Object.assign(w.tickets.queue(made.actorUuid, "x"), fields);
    await runOnce(made.actorUuid);
    expect(w.acp.requests("session/prompt")[0].message.params).toMatchObject({
      prompt: [
        {
          type: "text",
          text: `${prompt}\n\n(Merovant ticket ${ticket.uuid}. Work in this folder only. When done, reply with a short summary of what you changed.)`,
        },
      ],
    });
    expect(w.sessions.get().sessions[0].requestedBy).toBe(requestedBy);
    expect(w.notes.map((n) => n.body)).toEqual([requestedBy === "Lin" ? `${ticket.uuid} · from Lin` : title]);
  });

  it("cuts the answer to 6,000 characters by code points", async () => {
    const made = await makeAgent();
    const ticket = w.tickets.queue(made.actorUuid, "Write a lot");
    w.onPrompt = (handle, id) => {
      w.acp.update(handle, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "😀".repeat(7_000) } });
      w.acp.agent(handle, { jsonrpc: "2.0", id, result: {} });
    };
    await runOnce(made.actorUuid);
    expect(ticket.comments[0].body).toBe(`Claude Code on this computer:\n\n${"😀".repeat(6_000)}`);
  });

  it("with automatic approval keeps the agent's mode; without it a preferred mode is set", async () => {
    const made = await makeAgent();
    w.agents.setAutoApprove(made.actorUuid, true);
    w.tickets.queue(made.actorUuid, "One");
    await runOnce(made.actorUuid);
    expect(w.acp.requests("session/set_mode")).toEqual([]);
    expect(w.sessions.get().sessions[0].mode).toBe("bypass");
    w.agents.setAutoApprove(made.actorUuid, false);
    w.tickets.queue(made.actorUuid, "Two");
    await runOnce(made.actorUuid);
    expect(w.acp.requests("session/set_mode").map((r) => r.message.params)).toEqual([{ sessionId: "s1", modeId: "ask" }]);
  });

  it("a permission nobody answers ends the run and blocks the ticket", async () => {
    const made = await makeAgent();
    const ticket = w.tickets.queue(made.actorUuid, "Migrate");
    let promptId = 0;
    w.onPrompt = (handle, id) => {
      promptId = id;
      w.acp.agent(handle, {
        jsonrpc: "2.0",
        id: 77,
        method: "session/request_permission",
        params: { toolCall: { title: "Edit db.sql" }, options: [] },
      });
    };
    await w.agents.poll();
    await until(() => promptId !== 0);
    const handle = w.sessions.get().sessions[0].handle;
    w.clock.advance(899_999);
    expect(w.acp.sent.some((s) => s.message.method === "session/cancel")).toBe(false);
    w.clock.advance(1);
    expect(w.acp.sent.filter((s) => s.message.id === 77).map((s) => s.message.result)).toEqual([{ outcome: { outcome: "cancelled" } }]);
    expect(w.acp.sent.at(-1)!.message.method).toBe("session/cancel");
    w.acp.agent(handle, { jsonrpc: "2.0", id: promptId, result: { stopReason: "cancelled" } });
    await until(() => !w.agents.get().working[made.actorUuid]);
    expect(ticket.status).toBe("blocked");
    expect(ticket.transitions.at(-1)!.comment).toBe(
      "Nobody answered Claude Code’s request for permission on this computer within 15 minutes, so it stopped; see the comment above.",
    );
  });

  it("a request asked again under an answered one's id gets its own 15 minutes", async () => {
    const made = await makeAgent();
    const ticket = w.tickets.queue(made.actorUuid, "Migrate");
    let promptId = 0;
    const ask = (handle: string) =>
      w.acp.agent(handle, {
        jsonrpc: "2.0",
        id: 77,
        method: "session/request_permission",
        params: { toolCall: { title: "Edit db.sql" }, options: [{ optionId: "ok", name: "Allow", kind: "allow_once" }] },
      });
    w.onPrompt = (handle, id) => {
      promptId = id;
      ask(handle);
    };
    await w.agents.poll();
    await until(() => promptId !== 0);
    const handle = w.sessions.get().sessions[0].handle;
    const cancels = () => w.acp.sent.filter((s) => s.message.method === "session/cancel").length;
    // Answered after a minute; the agent asks again, with the same id, ten minutes in.
    w.clock.advance(60_000);
    w.sessions.answer(handle, 77, { optionId: "ok", name: "Allow", kind: "allow_once" });
    w.clock.advance(540_000);
    ask(handle);
    w.clock.advance(899_999);
    expect(cancels()).toBe(0);
    w.clock.advance(1);
    expect(cancels()).toBe(1);
    w.acp.agent(handle, { jsonrpc: "2.0", id: promptId, result: { stopReason: "cancelled" } });
    await until(() => ticket.status === "blocked");
  });

  it("an earlier ticket's permission timer does nothing once its run ended", async () => {
    const made = await makeAgent();
    const [first, second] = [w.tickets.queue(made.actorUuid, "One"), w.tickets.queue(made.actorUuid, "Two")];
    // The first run's agent asks, then ends its turn without waiting for the answer.
    w.onPrompt = (handle, id) => {
      w.acp.agent(handle, {
        jsonrpc: "2.0",
        id: 5,
        method: "session/request_permission",
        params: { toolCall: { title: "Edit db.sql" }, options: [] },
      });
      w.acp.update(handle, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "Stopped early." } });
      w.acp.agent(handle, { jsonrpc: "2.0", id, result: { stopReason: "end_turn" } });
    };
    await runOnce(made.actorUuid);
    expect(first.status).not.toBe("open");
    // The second run waits on a request of its own.
    let promptId = 0;
    w.onPrompt = (handle, id) => {
      promptId = id;
      w.acp.agent(handle, {
        jsonrpc: "2.0",
        id: 5,
        method: "session/request_permission",
        params: { toolCall: { title: "Edit api.ts" }, options: [] },
      });
    };
    w.clock.advance(600_000);
    await w.agents.poll();
    await until(() => promptId !== 0);
    const earlier = w.sessions.get().sessions.find((x) => x.items.some((i) => i.kind === "user" && i.text.startsWith("One")))!;
    expect(earlier.items.find((i) => i.kind === "permission")).toMatchObject({ requestId: 5, decided: null });
    const sent = w.acp.sent.length;
    w.clock.advance(300_000);
    expect(w.acp.sent.slice(sent)).toEqual([]);
    expect(w.sessions.session(earlier.handle)?.items).toBe(earlier.items);
    expect(second.status).not.toBe("blocked");
  });

  it("a binding that became busy during the search starts no second ticket", async () => {
    const made = await makeAgent();
    const [a, b] = [w.tickets.queue(made.actorUuid, "A"), w.tickets.queue(made.actorUuid, "B")];
    const search = platform.workflows.get("ticket.search")!;
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let searching = false;
    platform.workflow("ticket.search", async (input, req) => {
      searching = true;
      await held;
      return search(input, req);
    });
    w.onPrompt = () => {};
    const looking = w.agents.poll();
    await until(() => searching);
    // Meanwhile the binding takes ticket A by another way.
    void w.agents.runTicket(w.session.org()!, w.agents.get().bindings[0], a.uuid);
    await until(() => w.sessions.get().sessions.length === 1);
    release();
    await looking;
    await settle();
    expect(w.agents.get().working).toEqual({ [made.actorUuid]: a.uuid });
    expect(w.sessions.get().sessions).toHaveLength(1);
    expect(b.status).toBe("open");
  });

  it("switching a binding on starts the polls", async () => {
    const fresh = testSession();
    const agents = new LocalAgents({
      session: fresh.session,
      sessions: w.sessions,
      clock: fresh.clock,
      toasts: fresh.toasts,
      notify: async () => {},
    });
    fresh.session.attach([agents.parts]);
    localStorage.setItem(
      `local-engines.${ORG}`,
      JSON.stringify([{ actorUuid: "a1", actorName: "n", configUuid: "c", engineId: "claude-code", folder: "/f", enabled: false }]),
    );
    cachedDataCleared.emit();
    await fresh.session.start();
    await until(() => agents.get().bindings.length === 1);
    platform.started.length = 0;
    fresh.clock.advance(60_000);
    await settle();
    expect(searches()).toBe(0);
    agents.setEnabled("a1", true);
    // The next poll is timed from the end of this one: the clock moves on only once it has ended.
    await until(() => searches("a1") === 1 && !agents.isPolling);
    fresh.clock.advance(30_000);
    await until(() => searches("a1") === 2);
  });

  it("a tool that does not get ready blocks its ticket with the reason", async () => {
    const made = await makeAgent();
    const ticket = w.tickets.queue(made.actorUuid, "Try");
    const ready = w.acp.auto!;
    w.acp.auto = (handle, method, params) => {
      if (method !== "initialize") return ready(handle, method, params);
      const id = w.acp.requests("initialize").at(-1)!.message.id;
      queueMicrotask(() => w.acp.agent(handle, { jsonrpc: "2.0", id, error: { code: -32000, message: "Authentication required" } }));
      return undefined;
    };
    await runOnce(made.actorUuid);
    expect(ticket.comments.map((c) => c.body)).toEqual(["Couldn’t run on this computer: Authentication required"]);
    expect(ticket.transitions.at(-1)).toMatchObject({ to_status: "blocked" });
    expect(w.acp.requests("session/prompt")).toEqual([]);
  });

  it("an engine that is not installed blocks its tickets", async () => {
    const made = await makeAgent();
    w.agents.get().bindings[0].engineId = "codex";
    const ticket = w.tickets.queue(made.actorUuid, "Try");
    await runOnce(made.actorUuid);
    expect(ticket.comments.map((c) => c.body)).toEqual(["Couldn’t run on this computer: codex isn’t available on this computer."]);
    expect(ticket.transitions).toEqual([expect.objectContaining({ to_status: "blocked" })]);
    expect(w.sessions.get().sessions).toEqual([]);
  });

  it("one ticket per binding at a time; switching off does not stop a running one; a binding switched off is not looked for work", async () => {
    const made = await makeAgent();
    const [a, b] = [w.tickets.queue(made.actorUuid, "A"), w.tickets.queue(made.actorUuid, "B")];
    let turn = 0;
    w.onPrompt = (handle, id) => void (turn = id);
    void w.agents.poll();
    await until(() => turn !== 0);
    expect(w.agents.get().working).toEqual({ [made.actorUuid]: a.uuid });
    await w.agents.poll();
    expect(w.sessions.get().sessions).toHaveLength(1);
    w.agents.setEnabled(made.actorUuid, false);
    const handle = w.sessions.get().sessions[0].handle;
    w.acp.update(handle, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "ok" } });
    w.acp.agent(handle, { jsonrpc: "2.0", id: turn, result: {} });
    await until(() => a.status === "resolved");
    const before = searches(made.actorUuid);
    await w.agents.poll();
    expect(searches(made.actorUuid)).toBe(before);
    await settle();
    expect(b.status).toBe("open");
  });

  it("only the bindings switched on are looked for work", async () => {
    const [on, off] = [await makeAgent("/home/ada/on"), await makeAgent("/home/ada/off")];
    w.agents.setEnabled(off.actorUuid, false);
    const before = [searches(on.actorUuid), searches(off.actorUuid)];
    await w.agents.poll();
    expect([searches(on.actorUuid), searches(off.actorUuid)]).toEqual([before[0] + 1, before[1]]);
  });

  it("polls every 30 seconds after the last poll ended, and 4 seconds after a task is queued", async () => {
    const made = await makeAgent();
    expect(searches()).toBe(1);
    w.clock.advance(29_999);
    await settle();
    expect(searches()).toBe(1);
    w.clock.advance(1);
    await until(() => searches() === 2 && !w.agents.isPolling);
    await w.agents.invoke(made.actorUuid, "Later");
    w.clock.advance(3_999);
    await settle();
    expect(searches()).toBe(2);
    w.clock.advance(1);
    await until(() => w.tickets.tickets[0].status === "resolved");
    expect(searches()).toBe(3);
  });

  it("a poll never starts while one runs, whether asked for or due", async () => {
    const made = await makeAgent();
    const search = platform.workflows.get("ticket.search")!;
    let asked = 0;
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    platform.workflow("ticket.search", async (input, req) => {
      asked++;
      await held;
      return search(input, req);
    });
    w.tickets.queue(made.actorUuid, "Once");
    w.clock.advance(30_000);
    await until(() => asked === 1);
    await w.agents.poll();
    await w.agents.invoke(made.actorUuid, "Twice");
    w.clock.advance(30_000);
    await settle();
    expect(asked).toBe(1);
    release();
    await until(() => w.tickets.tickets[0].status === "resolved");
    expect(asked).toBe(1);
    expect(w.sessions.get().sessions).toHaveLength(1);
  });

  it("a window that signs in with a binding that takes work starts polling", async () => {
    const fresh = testSession();
    const agents = new LocalAgents({
      session: fresh.session,
      sessions: w.sessions,
      clock: fresh.clock,
      toasts: fresh.toasts,
      notify: async () => {},
    });
    fresh.session.attach([agents.parts]);
    localStorage.setItem(
      `local-engines.${ORG}`,
      JSON.stringify([{ actorUuid: "a1", actorName: "n", configUuid: "c", engineId: "claude-code", folder: "/f", enabled: true }]),
    );
    cachedDataCleared.emit();
    platform.started.length = 0;
    await fresh.session.start();
    await until(() => platform.started.some((s) => s.type === "ticket.search"));
    expect(agents.get().bindings.map((b) => b.actorUuid)).toEqual(["a1"]);
    expect(platform.started.find((s) => s.type === "ticket.search")!.data).toEqual({
      assignee_uuid: "a1",
      status: ["open"],
      labels: ["local-engine"],
      sort: "created_at",
      order: "asc",
      limit: 1,
      organization_uuid: ORG,
    });
  });

  it("a poll whose organization went away asks nothing more for the other bindings", async () => {
    const [first, second] = [await makeAgent("/home/ada/one"), await makeAgent("/home/ada/two")];
    w.tickets.queue(second.actorUuid, "Later");
    const search = platform.workflows.get("ticket.search")!;
    platform.workflow("ticket.search", async (input, req) => {
      if (input.assignee_uuid === first.actorUuid) await w.session.signOut();
      return search(input, req);
    });
    const before = searches(second.actorUuid);
    await w.agents.poll();
    await settle();
    expect(searches(second.actorUuid)).toBe(before);
    expect(w.sessions.get().sessions).toEqual([]);
  });

  it("a search for work that fails starts nothing", async () => {
    const made = await makeAgent();
    w.tickets.queue(made.actorUuid, "Later");
    platform.workflow("ticket.search", () => ({ is_terminal: true, terminal_status: "failed", state_data: { failure_reason: "busy" } }));
    await w.agents.poll();
    await settle();
    expect(platform.started.filter((s) => s.type === "ticket.get")).toEqual([]);
    expect(w.sessions.get().sessions).toEqual([]);
  });

  it("a poll whose organization went away starts nothing", async () => {
    const made = await makeAgent();
    w.tickets.queue(made.actorUuid, "Stale");
    platform.workflow("ticket.search", async (input) => {
      await w.session.signOut();
      return { is_terminal: true, state_data: { items: w.tickets.queueOf(input.assignee_uuid).map((t) => ({ uuid: t.uuid })) } };
    });
    await w.agents.poll();
    await settle();
    expect(w.sessions.get().sessions).toEqual([]);
    expect(w.tickets.tickets[0].status).toBe("open");
  });
});

describe("what a ticket tells and what a turn left", () => {
  it.each<[string, Record<string, unknown>, string | null]>([
    ["its creator's name", { created_by_name: "Grace Hopper", author_name: "Ada" }, "Grace Hopper"],
    ["its author's name", { created_by_name: "", author_name: "Ada", requested_by_name: "Lin" }, "Ada"],
    ["who asked for it", { requested_by_name: "Lin", created_by_email: "lin@example.com" }, "Lin"],
    ["its creator's address", { created_by_email: "lin@example.com", created_by: { name: "Kay" } }, "lin@example.com"],
    ["the name of the creator it holds", { created_by: { name: "Kay", email: "kay@example.com" } }, "Kay"],
    ["the address of the creator it holds", { created_by: { email: "kay@example.com" } }, "kay@example.com"],
    ["nobody", { created_by: "u-1" }, null],
  ])("a ticket's author: %s", (_n, ticket, author) => {
    expect(ticketAuthor(ticket)).toBe(author);
  });

  const user = (text: string): TranscriptItem => ({ kind: "user", text });
  const agent = (text: string): TranscriptItem => ({ kind: "agent", text });
  const asked = (decided: string | null): TranscriptItem => ({
    kind: "permission",
    requestId: 1,
    title: "rm -rf logs",
    options: [
      { optionId: "ok", name: "Allow", kind: "allow_once" },
      { optionId: "no", name: "Reject", kind: "reject_always" },
    ],
    decided,
  });
  const notice = (tone: "muted" | "warning" | "danger"): TranscriptItem => ({ kind: "notice", text: "Stopped.", tone });

  it.each<[string, TranscriptItem[], { answer: string; declined: boolean; blocked: boolean }]>([
    [
      "the last turn's answer, its parts joined",
      [user("one"), agent("Old."), user("two"), agent(" Done."), agent("Also this. "), notice("muted")],
      { answer: "Done.\nAlso this.", declined: false, blocked: false },
    ],
    ["no answer text", [user("two"), notice("warning")], { answer: "", declined: false, blocked: true }],
    ["a change declined", [user("two"), asked("Reject"), agent("Left them.")], { answer: "Left them.", declined: true, blocked: true }],
    ["a change allowed", [user("two"), asked("Allow"), agent("Done.")], { answer: "Done.", declined: false, blocked: false }],
    ["a request nobody answered", [user("two"), asked(null), agent("Done.")], { answer: "Done.", declined: false, blocked: false }],
    [
      "a change declined in an earlier turn",
      [user("one"), asked("Reject"), user("two"), agent("Done.")],
      { answer: "Done.", declined: false, blocked: false },
    ],
    ["an error", [user("two"), agent("Half."), notice("danger")], { answer: "Half.", declined: false, blocked: true }],
    ["no prompt at all", [agent("Hello."), agent("Again.")], { answer: "Hello.\nAgain.", declined: false, blocked: false }],
  ])("a turn with %s", (_n, items, outcome) => {
    expect(turnOutcome(items)).toEqual(outcome);
  });
});
