import { describe, expect, it } from "vitest";
import type { Json } from "../../native/contract";
import { ManualClock } from "../../lib/clock";
import type { DesktopNotification } from "../notifications/texts";
import { LocalSessions } from "./sessions";
import { applyUpdate, contentText, failureText, permissionItem, type TranscriptItem } from "./transcript";
import { ENGINE, FakeAcp, flush, readyAgent } from "./test/fakeAcp";

function world(options: { focus?: boolean } = {}) {
  const acp = new FakeAcp();
  const clock = new ManualClock();
  const notes: DesktopNotification[] = [];
  const store = new LocalSessions({
    clock,
    native: acp,
    desktop: () => true,
    hasFocus: () => options.focus ?? true,
    notify: async (n) => void notes.push(n),
  });
  return { acp, clock, notes, store };
}

async function readySession(options: { focus?: boolean } = {}) {
  const w = world(options);
  w.acp.auto = readyAgent();
  const handle = await w.store.start(ENGINE, "/work/app");
  return { ...w, handle, session: () => w.store.session(handle)! };
}

describe("starting a session", () => {
  it("initializes, opens a session in the folder and reads the agent's name and modes", async () => {
    const { acp, handle, session } = await readySession();
    expect(acp.requests().map((r) => [r.message.id, r.message.method, r.message.params])).toEqual([
      [
        1,
        "initialize",
        {
          protocolVersion: 1,
          clientCapabilities: { fs: { readTextFile: true, writeTextFile: true }, terminal: false },
          clientInfo: { name: "merovant-vistrel", title: "Merovant Vistrel", version: "0.1.0" },
        },
      ],
      [2, "session/new", { cwd: "/work/app", mcpServers: [] }],
    ]);
    expect(session()).toMatchObject({
      handle,
      status: "ready",
      sessionId: "s1",
      agentName: "Fake Agent",
      mode: "default",
      modes: [
        { id: "default", name: "DEFAULT" },
        { id: "plan", name: "PLAN" },
      ],
    });
    expect(acp.listens).toBe(1);
    expect(acp.sent.map((s) => s.message.jsonrpc)).toEqual(["2.0", "2.0"]);
  });

  it("a failed start adds no session and propagates", async () => {
    const { acp, store } = world();
    acp.startError = "That folder doesn't exist.";
    await expect(store.start(ENGINE, "/gone")).rejects.toBe("That folder doesn't exist.");
    expect(store.get().sessions).toEqual([]);
  });

  it("an error answer fails the session and stops the agent", async () => {
    const { acp, store } = world();
    acp.auto = (_h, method) => (method === "initialize" ? {} : undefined);
    const started = store.start(ENGINE, "/w");
    await flush();
    const req = acp.requests("session/new")[0];
    acp.agent(req.handle, { jsonrpc: "2.0", id: req.message.id, error: { code: -32000, message: "Authentication required" } });
    const handle = await started;
    expect(store.session(handle)).toMatchObject({ status: "failed", error: "Authentication required" });
    expect(acp.stopped).toEqual([handle]);
  });

  it("an agent that is gone before its first message fails with the reason its exit gives", async () => {
    const { acp, clock, store } = world();
    // The agent ends as soon as it started: the first write to it fails.
    const realStart = acp.start;
    acp.start = async (engine, cwd) => {
      const handle = await realStart(engine, cwd);
      acp.alive = [];
      return handle;
    };
    const started = store.start(ENGINE, "/w");
    await flush();
    expect(store.get().sessions[0].status).toBe("starting");
    acp.exit("h1", 1, "Error: not logged in");
    const handle = await started;
    expect(store.session(handle)!.error).toBe(
      "Claude Code isn’t signed in on this computer. Sign in with its own app or CLI, then start again.",
    );
    // Without an exit in time, the write's failure is the reason.
    const second = store.start(ENGINE, "/w");
    await flush();
    clock.advance(29_999);
    await flush();
    expect(store.get().sessions[0].status).toBe("starting");
    clock.advance(1);
    expect(store.session(await second)).toMatchObject({ status: "failed", error: "This session has ended." });
    // When the exit comes before the write fails, the start ends at once with the exit's reason.
    acp.start = async (engine, cwd) => {
      const handle = await realStart(engine, cwd);
      acp.exit(handle, 1, "Error: not logged in");
      return handle;
    };
    const third = await store.start(ENGINE, "/w");
    expect(store.session(third)!.error).toBe(
      "Claude Code isn’t signed in on this computer. Sign in with its own app or CLI, then start again.",
    );
  });

  it("keeps the sixteen latest exits of agents it has no session for yet, and forgets older ones", async () => {
    const { acp, clock, store } = await readySession();
    // Seventeen agents end before their start is answered (their writes fail): h2's is forgotten.
    for (let n = 2; n <= 18; n++) acp.exit(`h${n}`, 1, `Error: agent ${n} crashed`);
    const realStart = acp.start;
    acp.start = async (engine, cwd) => {
      const handle = await realStart(engine, cwd);
      acp.alive = acp.alive.filter((h) => h !== handle);
      return handle;
    };
    const forgotten = store.start(ENGINE, "/w");
    await flush();
    const kept = await store.start(ENGINE, "/w");
    expect(store.session(kept)).toMatchObject({ handle: "h3", status: "failed", error: "Claude Code stopped: Error: agent 3 crashed" });
    // Without its exit, h2's start waits for one, then fails with the write's reason.
    expect(store.session("h2")!.status).toBe("starting");
    clock.advance(30_000);
    expect(store.session(await forgotten)).toMatchObject({ handle: "h2", status: "failed", error: "This session has ended." });
  });

  it("an agent that never answers is stopped after the time limit with a clear text", async () => {
    const { acp, clock, store } = world();
    const started = store.start(ENGINE, "/w");
    await flush();
    clock.advance(119_999);
    await flush();
    expect(store.get().sessions[0].status).toBe("starting");
    clock.advance(1);
    const handle = await started;
    expect(store.session(handle)).toMatchObject({ status: "failed" });
    expect(store.session(handle)!.error).toMatch(/^Claude Code didn’t answer “initialize” within 2 minutes, so it was stopped\./);
    expect(acp.stopped).toEqual([handle]);
    // A late answer changes nothing.
    acp.agent(handle, { jsonrpc: "2.0", id: 1, result: {} });
    expect(store.session(handle)!.status).toBe("failed");
    // The second step has its own limit.
    acp.auto = (_h, method) => (method === "initialize" ? {} : undefined);
    const second = store.start(ENGINE, "/w");
    await flush();
    expect(store.get().sessions[0]).toMatchObject({ status: "starting", sessionId: null, modes: [], mode: null });
    clock.advance(120_000);
    expect(store.session(await second)!.error).toMatch(/^Claude Code didn’t answer “session\/new” within 2 minutes, so it was stopped\./);
  });

  it.each([
    [
      "a login problem while starting",
      "starting",
      0,
      "Error: not logged in\nbye",
      "failed",
      "Claude Code isn’t signed in on this computer. Sign in with its own app or CLI, then start again.",
    ],
    ["a crash with lines", "ready", 2, "one\n\ntwo\nthree\nfour\n", "failed", "Claude Code stopped: two · three · four"],
    ["a quiet crash while starting", "starting", null, "", "failed", "Claude Code stopped before it was ready."],
    ["a clean end", "ready", 0, "whatever", "ended", null],
    ["a signal", "ready", null, "", "ended", null],
  ] as const)("exit: %s", async (_name, before, code, tail, status, error) => {
    const w = world();
    if (before === "ready") w.acp.auto = readyAgent();
    const started = w.store.start(ENGINE, "/w");
    await flush();
    const handle = w.store.get().sessions[0].handle;
    w.acp.exit(handle, code, tail);
    await started;
    expect(w.store.session(handle)).toMatchObject({ status, error });
  });

  it.each([
    ["an error answer", "Authentication required"],
    [
      "no answer in time",
      "Claude Code didn’t answer “initialize” within 2 minutes, so it was stopped. Check that it works on its own, then start again.",
    ],
  ])("a start that failed on %s keeps its reason when the stopped agent's exit follows", async (how, error) => {
    const { acp, clock, store } = world();
    const started = store.start(ENGINE, "/w");
    await flush();
    if (how === "an error answer") acp.agent("h1", { jsonrpc: "2.0", id: 1, error: { code: -32000, message: "Authentication required" } });
    else clock.advance(120_000);
    const handle = await started;
    expect(acp.stopped).toEqual([handle]);
    // The stop ends the agent: its exit has no code and says nothing.
    acp.exit(handle, null, "");
    expect(store.session(handle)).toMatchObject({ status: "failed", error });
  });

  it("stopping and then the exit leave the session ended without an error", async () => {
    const { acp, store, handle, session } = await readySession();
    const stopping = store.stop(handle);
    expect(session().status).toBe("ended");
    await stopping;
    expect(acp.stopped).toEqual([handle]);
    acp.exit(handle, null, "Killed");
    expect(session()).toMatchObject({ status: "ended", error: null });
    // Whatever a later exit says.
    acp.exit(handle, 1, "Error: not logged in");
    expect(session()).toMatchObject({ status: "ended", error: null });
  });

  it("asks of a session that is gone or still starting send nothing", async () => {
    const { acp, store } = world();
    await expect(store.prompt("gone", "x")).resolves.toBeUndefined();
    store.cancel("gone");
    await store.setMode("gone", "plan");
    const starting = store.start(ENGINE, "/w");
    await flush();
    store.cancel("h1");
    await store.setMode("h1", "plan");
    await store.prompt("h1", "x");
    expect(acp.sent.map((s) => s.message.method)).toEqual(["initialize"]);
    // Removed while it starts: the start ends quietly once the agent is gone.
    await store.remove("h1");
    acp.exit("h1", null, "");
    await expect(starting).resolves.toBe("h1");
    expect(store.get().sessions).toEqual([]);
  });

  it("outside the desktop app asks nothing of the native side", async () => {
    const acp = new FakeAcp();
    const store = new LocalSessions({ clock: new ManualClock(), native: acp, desktop: () => false, notify: async () => {} });
    await store.loadEngines();
    expect(store.get().engines).toEqual([]);
    expect(acp.stopped).toEqual([]);
    expect(() => store.dispose()).not.toThrow();
  });

  it("engines that can't be listed leave the list as it is", async () => {
    const { acp, store } = world();
    acp.engines = async () => Promise.reject("gone");
    await store.loadEngines();
    expect(store.get().engines).toEqual([]);
    expect(acp.stopped).toEqual([]);
    acp.engines = async () => [ENGINE];
    await store.loadEngines();
    expect(store.get().engines).toEqual([ENGINE]);
  });

  it("listens once for all sessions, and again after it was let go", async () => {
    const { acp, store } = world();
    acp.auto = readyAgent();
    await store.start(ENGINE, "/a");
    await store.start(ENGINE, "/b");
    expect(acp.listens).toBe(1);
    store.dispose();
    acp.update("h1", { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "unheard" } });
    expect(store.session("h1")!.items).toEqual([]);
    const third = await store.start(ENGINE, "/c");
    expect(acp.listens).toBe(2);
    expect(store.session(third)!.status).toBe("ready");
  });
});

describe("messages", () => {
  it("matches responses by handle and id, ignoring unknown ones", async () => {
    const { acp, store } = world();
    const a = store.start(ENGINE, "/a");
    const b = store.start(ENGINE, "/b");
    await flush();
    const [ia, ib] = acp.requests("initialize");
    expect([ia.message.id, ib.message.id]).toEqual([1, 2]);
    // b's id answered on a's handle, and an unknown id: both ignored.
    acp.agent(ia.handle, { jsonrpc: "2.0", id: 2, result: {} });
    acp.agent(ia.handle, { jsonrpc: "2.0", id: 99, result: {} });
    await flush();
    expect(acp.requests("session/new")).toEqual([]);
    acp.agent(ib.handle, { jsonrpc: "2.0", id: 2, result: null });
    await flush();
    expect(acp.requests("session/new").map((r) => [r.handle, r.message.id])).toEqual([[ib.handle, 3]]);
    acp.exit(ia.handle, 1);
    acp.exit(ib.handle, 0);
    await Promise.all([a, b]);
  });

  it("answers the agent's other requests with -32601 and ignores file notices", async () => {
    const { acp, handle, session } = await readySession();
    const before = session();
    acp.sent = [];
    acp.agent(handle, { jsonrpc: "2.0", id: "t1", method: "terminal/create", params: {} });
    acp.agent(handle, { jsonrpc: "2.0", method: "_vistrel/fs", params: { request: {}, ok: true } });
    acp.agent(handle, { jsonrpc: "2.0", method: "something/else" });
    await flush();
    expect(acp.sent).toEqual([
      {
        handle,
        message: { jsonrpc: "2.0", id: "t1", error: { code: -32601, message: "terminal/create is not supported by Merovant Vistrel" } },
      },
    ]);
    expect(session()).toBe(before);
  });

  it("permission requests become items, are answered and notify when unfocused", async () => {
    const { acp, store, handle, session, notes } = await readySession({ focus: false });
    acp.agent(handle, {
      jsonrpc: "2.0",
      id: 7,
      method: "session/request_permission",
      params: {
        sessionId: "s1",
        toolCall: { toolCallId: "c1", title: "Write notes.txt" },
        options: [
          { optionId: "ok", name: "Allow", kind: "allow_once" },
          { optionId: "no", name: "Reject", kind: "reject_once" },
        ],
      },
    });
    expect(session().items).toEqual([
      {
        kind: "permission",
        requestId: 7,
        title: "Write notes.txt",
        decided: null,
        options: [
          { optionId: "ok", name: "Allow", kind: "allow_once" },
          { optionId: "no", name: "Reject", kind: "reject_once" },
        ],
      },
    ]);
    expect(notes).toEqual([{ id: `acp:${handle}`, title: "Claude Code needs your OK", body: "Write notes.txt" }]);
    acp.sent = [];
    store.answer(handle, 7, { optionId: "no", name: "Reject", kind: "reject_once" });
    store.answer(handle, 8, null);
    expect(acp.sent.map((s) => s.message)).toEqual([
      { jsonrpc: "2.0", id: 7, result: { outcome: { outcome: "selected", optionId: "no" } } },
      { jsonrpc: "2.0", id: 8, result: { outcome: { outcome: "cancelled" } } },
    ]);
    expect(session().items[0]).toMatchObject({ decided: "Reject" });
    // A request without an id, or with one that is no text or number, can't be answered: it shows nothing.
    acp.agent(handle, { jsonrpc: "2.0", method: "session/request_permission", params: { toolCall: { title: "Delete all" }, options: [] } });
    acp.agent(handle, {
      jsonrpc: "2.0",
      id: { n: 1 },
      method: "session/request_permission",
      params: { toolCall: { title: "Delete all" }, options: [] },
    });
    expect(session().items).toHaveLength(1);
    // One from an agent whose session was removed reaches nobody.
    await store.remove(handle);
    acp.agent(handle, {
      jsonrpc: "2.0",
      id: 9,
      method: "session/request_permission",
      params: { toolCall: { title: "Late" }, options: [] },
    });
    expect(notes).toHaveLength(1);
  });

  it("mode updates from the agent and from the person", async () => {
    const { acp, store, handle, session } = await readySession();
    acp.update(handle, { sessionUpdate: "current_mode_update", currentModeId: "plan" });
    expect(session().mode).toBe("plan");
    acp.auto = (_h, method) => (method === "session/set_mode" ? {} : undefined);
    await store.setMode(handle, "default");
    expect(session().mode).toBe("default");
    expect(acp.requests("session/set_mode")[0].message.params).toEqual({ sessionId: "s1", modeId: "default" });
    acp.auto = null;
    const refused = store.setMode(handle, "plan");
    await flush();
    const req = acp.requests("session/set_mode").at(-1)!;
    acp.agent(handle, { jsonrpc: "2.0", id: req.message.id, error: { message: "no such mode" } });
    await refused;
    expect(session().mode).toBe("default");
    expect(session().items.at(-1)).toEqual({ kind: "notice", text: "Couldn’t change mode: no such mode", tone: "warning" });
    // An error without a message still says the request failed.
    const silent = store.setMode(handle, "plan");
    await flush();
    acp.agent(handle, { jsonrpc: "2.0", id: acp.requests("session/set_mode").at(-1)!.message.id, error: { code: -32000 } });
    await silent;
    expect(session().items.at(-1)).toEqual({ kind: "notice", text: "Couldn’t change mode: request failed", tone: "warning" });
  });
});

describe("answers and removals", () => {
  it("an answer decides its own request once, among others", async () => {
    const { acp, store, handle, session } = await readySession();
    for (const id of [7, 8]) {
      acp.agent(handle, {
        jsonrpc: "2.0",
        id,
        method: "session/request_permission",
        params: { toolCall: { title: `Step ${id}` }, options: [{ optionId: "ok", name: "Allow", kind: "allow_once" }] },
      });
    }
    acp.update(handle, { sessionUpdate: "tool_call", toolCallId: "c1", title: "Read" });
    store.answer(handle, 8, null);
    expect(session().items.map((i) => (i.kind === "permission" ? i.decided : i.kind))).toEqual([null, "Cancelled", "tool"]);
    store.answer(handle, 7, { optionId: "ok", name: "Allow", kind: "allow_once" });
    store.answer(handle, 7, { optionId: "no", name: "Reject", kind: "reject_once" });
    expect(session().items.map((i) => (i.kind === "permission" ? i.decided : i.kind))).toEqual(["Allow", "Cancelled", "tool"]);
  });

  it("removing a session keeps the others", async () => {
    const { acp, store } = world();
    acp.auto = readyAgent();
    const [a, b] = [await store.start(ENGINE, "/a"), await store.start(ENGINE, "/b")];
    await store.remove(a);
    expect(store.get().sessions.map((s) => s.handle)).toEqual([b]);
  });
});

describe("prompts", () => {
  it("a turn the agent answers with an error leaves the session ready with the error shown", async () => {
    const { acp, store, handle, session } = await readySession();
    const turn = store.prompt(handle, "go");
    acp.agent(handle, { jsonrpc: "2.0", id: acp.requests("session/prompt")[0].message.id, error: { message: "Internal error" } });
    await turn;
    expect(session().status).toBe("ready");
    expect(session().items.at(-1)).toEqual({ kind: "notice", text: "Internal error", tone: "danger" });
  });

  it("a turn that ends after the session was stopped leaves it ended", async () => {
    const { acp, store, handle, session } = await readySession();
    const turn = store.prompt(handle, "go");
    await store.stop(handle);
    acp.agent(handle, { jsonrpc: "2.0", id: acp.requests("session/prompt")[0].message.id, result: { stopReason: "cancelled" } });
    await turn;
    expect(session().status).toBe("ended");
  });

  it("a prompt waits as long as the agent works", async () => {
    const { clock, store, handle, session } = await readySession();
    void store.prompt(handle, "go");
    clock.advance(24 * 3_600_000);
    await flush();
    expect(session().status).toBe("working");
  });

  it("a stop that can't be written says so", async () => {
    const { acp, store, handle, session } = await readySession();
    acp.alive = [];
    store.cancel(handle);
    await flush();
    expect(session().items.at(-1)).toEqual({ kind: "notice", text: "This session has ended.", tone: "warning" });
  });

  it("one agent's end leaves another's turn running", async () => {
    const { acp, store } = world();
    acp.auto = readyAgent();
    const [a, b] = [await store.start(ENGINE, "/a"), await store.start(ENGINE, "/b")];
    const turn = store.prompt(b, "go");
    acp.exit(a, 1, "crash");
    await flush();
    expect(store.session(b)!.status).toBe("working");
    acp.agent(b, { jsonrpc: "2.0", id: acp.requests("session/prompt")[0].message.id, result: { stopReason: "end_turn" } });
    await turn;
    expect(store.session(b)!.items).toEqual([{ kind: "user", text: "go" }]);
  });

  it.each([
    ["end_turn", null],
    [undefined, null],
    ["cancelled", "Stopped."],
    ["max_tokens", "Stopped: reply too long."],
    ["max_turn_requests", "Stopped: too many steps."],
    ["refusal", "The agent declined."],
    ["weird", "Stopped (weird)."],
  ])("stop reason %s", async (reason, notice) => {
    const { acp, store, handle, session } = await readySession();
    acp.auto = (h, method) => {
      if (method !== "session/prompt") return undefined;
      acp.update(h, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "Done." } });
      return reason === undefined ? ({} as Json) : { stopReason: reason };
    };
    await store.prompt(handle, "Fix it");
    expect(acp.requests("session/prompt")[0].message.params).toEqual({ sessionId: "s1", prompt: [{ type: "text", text: "Fix it" }] });
    const items: TranscriptItem[] = [
      { kind: "user", text: "Fix it" },
      { kind: "agent", text: "Done." },
    ];
    if (notice) items.push({ kind: "notice", text: notice, tone: "muted" });
    expect(session()).toMatchObject({ status: "ready", mode: "default", items });
  });

  it("is working while the turn runs, ignores a second prompt and notifies when unfocused", async () => {
    const { acp, store, handle, session, notes } = await readySession({ focus: false });
    const turn = store.prompt(handle, "a".repeat(100));
    expect(session().status).toBe("working");
    await store.prompt(handle, "again");
    expect(acp.requests("session/prompt")).toHaveLength(1);
    store.cancel(handle);
    expect(acp.sent.at(-1)!.message).toEqual({ jsonrpc: "2.0", method: "session/cancel", params: { sessionId: "s1" } });
    acp.agent(handle, { jsonrpc: "2.0", id: acp.requests("session/prompt")[0].message.id, result: { stopReason: "cancelled" } });
    await turn;
    expect(session().status).toBe("ready");
    expect(notes).toEqual([{ id: `acp:${handle}`, title: "Claude Code finished", body: "a".repeat(80) }]);
  });

  it("while the window has the focus, a permission request and a finished turn show in the session only", async () => {
    const { acp, store, handle, session, notes } = await readySession({ focus: true });
    const turn = store.prompt(handle, "go");
    acp.agent(handle, {
      jsonrpc: "2.0",
      id: 7,
      method: "session/request_permission",
      params: { sessionId: "s1", toolCall: { toolCallId: "c1", title: "Write notes.txt" }, options: [] },
    });
    expect(session().items.at(-1)).toMatchObject({ kind: "permission", requestId: 7, decided: null });
    acp.agent(handle, { jsonrpc: "2.0", id: acp.requests("session/prompt")[0].message.id, result: { stopReason: "end_turn" } });
    await turn;
    expect(session().status).toBe("ready");
    expect(notes).toEqual([]);
  });

  it("the agent's end fails the turn with a danger notice", async () => {
    const { acp, store, handle, session } = await readySession();
    const turn = store.prompt(handle, "go");
    acp.exit(handle, 3, "boom");
    await turn;
    expect(session().status).toBe("failed");
    expect(session().items.at(-1)).toEqual({ kind: "notice", text: "The agent stopped.", tone: "danger" });
    // A send to an ended agent fails with the native text.
    await store.remove(handle);
    expect(store.get().sessions).toEqual([]);
  });
});

describe("transcript", () => {
  const chunk = (kind: "agent_message_chunk" | "agent_thought_chunk", text: string) => ({
    sessionUpdate: kind,
    content: { type: "text", text },
  });
  const run = (...updates: Record<string, unknown>[]) => updates.reduce<TranscriptItem[]>((items, u) => applyUpdate(items, u), []);

  it("merges chunks of the same kind", () => {
    expect(run(chunk("agent_message_chunk", "He"), chunk("agent_message_chunk", "llo"))).toEqual([{ kind: "agent", text: "Hello" }]);
    expect(
      run(chunk("agent_message_chunk", "a"), chunk("agent_thought_chunk", "t"), chunk("agent_message_chunk", "b")).map((i) => i.kind),
    ).toEqual(["agent", "thought", "agent"]);
    expect(run(chunk("agent_message_chunk", ""))).toEqual([]);
  });

  it("tool calls and their updates", () => {
    const call = {
      sessionUpdate: "tool_call",
      toolCallId: "c1",
      title: "Read a.ts",
      kind: "read",
      content: [{ type: "content", content: { type: "text", text: "x" } }],
      locations: [{ path: "/w/a.ts" }],
    };
    const items = run(call);
    expect(items).toEqual([
      { kind: "tool", id: "c1", title: "Read a.ts", toolKind: "read", status: "pending", detail: "x", locations: ["/w/a.ts"] },
    ]);
    expect(run({ sessionUpdate: "tool_call", toolCallId: "c2" })).toEqual([
      { kind: "tool", id: "c2", title: "Tool", toolKind: "other", status: "pending", detail: "", locations: [] },
    ]);
    // Unknown id: nothing; present but empty content keeps the detail.
    expect(applyUpdate(items, { sessionUpdate: "tool_call_update", toolCallId: "zz", status: "completed" })).toBe(items);
    expect(applyUpdate(items, { sessionUpdate: "tool_call_update", toolCallId: "c1", status: "completed", content: [] })[0]).toMatchObject({
      status: "completed",
      detail: "x",
      title: "Read a.ts",
    });
    expect(
      applyUpdate(items, {
        sessionUpdate: "tool_call_update",
        toolCallId: "c1",
        content: [{ type: "diff", path: "/w/a.ts" }],
        locations: [],
      })[0],
    ).toMatchObject({ detail: "Edited /w/a.ts", locations: [], status: "pending", title: "Read a.ts" });
    // An update without locations keeps them.
    expect(applyUpdate(items, { sessionUpdate: "tool_call_update", toolCallId: "c1", title: "Read b.ts" })[0]).toMatchObject({
      title: "Read b.ts",
      locations: ["/w/a.ts"],
      detail: "x",
    });
    // A second call with the same id replaces the first.
    expect(applyUpdate(items, { ...call, title: "Again" })).toEqual([{ ...items[0], title: "Again" }]);
    expect(run({ sessionUpdate: "tool_call", toolCallId: "c3", status: "in_progress" })[0]).toMatchObject({ status: "in_progress" });
    // Among other items, a call and an update change only their own.
    const mixed = run(
      chunk("agent_message_chunk", "Looking."),
      call,
      { ...call, toolCallId: "c2" },
      { ...call, title: "Again" },
      {
        sessionUpdate: "tool_call_update",
        toolCallId: "c2",
        status: "completed",
      },
    );
    expect(mixed.map((i) => (i.kind === "tool" ? [i.id, i.title, i.status] : i.kind))).toEqual([
      "agent",
      ["c1", "Again", "pending"],
      ["c2", "Read a.ts", "completed"],
    ]);
  });

  it("plans replace the last plan", () => {
    const items = run(
      { sessionUpdate: "plan", entries: [{ content: "one", status: "pending" }] },
      chunk("agent_message_chunk", "x"),
      {
        sessionUpdate: "plan",
        entries: [
          { content: "one", status: "completed" },
          { content: 2, status: "pending" },
        ],
      },
      { sessionUpdate: "unknown_kind" },
    );
    expect(items).toEqual([
      {
        kind: "plan",
        entries: [
          { content: "one", status: "completed" },
          { content: "2", status: "pending" },
        ],
      },
      { kind: "agent", text: "x" },
    ]);
    expect(run({ sessionUpdate: "plan", entries: "no" })).toEqual([{ kind: "plan", entries: [] }]);
  });

  it("content text of each block kind, joined and cut by code points", () => {
    expect(
      contentText([
        { type: "text", text: "a" },
        { type: "image", data: "..." },
        { type: "resource_link", uri: "file:///x", name: "" },
        { type: "resource_link", uri: "u", name: "n" },
        { type: "diff", path: "p" },
      ]),
    ).toBe("a\nfile:///x\nn\nEdited p");
    const long = contentText([{ type: "text", text: "😀".repeat(4_100) }]);
    expect([...long]).toHaveLength(4_000);
    expect(long.endsWith("😀")).toBe(true);
  });

  it("a permission request without a title or options", () => {
    expect(permissionItem(3, { toolCall: {}, options: "none" })).toEqual({
      kind: "permission",
      requestId: 3,
      title: "The agent wants to use a tool",
      options: [],
      decided: null,
    });
  });

  it("failure texts", () => {
    for (const tail of ["401 Unauthorized: AUTH needed", "Please LOGIN first", "Error: Not logged in"]) {
      expect(failureText("Codex", tail)).toBe("Codex isn’t signed in on this computer. Sign in with its own app or CLI, then start again.");
    }
    expect(failureText("Codex", "a\r\nb\r\n")).toBe("Codex stopped: a · b");
    expect(failureText("Codex", "  \n ")).toBe("Codex stopped before it was ready.");
  });
});
