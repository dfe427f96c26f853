import { describe, expect, it } from "vitest";
import { ManualClock } from "../lib/clock";
import { isNoise, LiveStream, streamProtocols, type LiveStreamHost, type RefreshKind, type StreamHandle } from "./stream";
import { orgId } from "./orgId";

describe("stream subprotocols", () => {
  it("carry the protocol, the bearer token in base64url and the bare organization", () => {
    expect(streamProtocols("zunvek-org.v1", "tök?>", orgId("AAAA-BB-CC"))).toEqual([
      "zunvek-org.v1",
      "zunvek-bearer.dMO2az8-",
      "zunvek-organization.aaaabbcc",
    ]);
    expect(streamProtocols("zunvek-flow.v1", "t", null)).toEqual(["zunvek-flow.v1", "zunvek-bearer.dA"]);
    expect(streamProtocols("zunvek-flow.v1", "???", null)).toEqual(["zunvek-flow.v1", "zunvek-bearer.Pz8_"]);
  });
});

describe("hint noise", () => {
  it.each([
    ["runner.claim-next", true],
    ["x.job-claim", true],
    ["agents.heartbeat", true],
    ["runner.execution-sync", true],
    ["runner.execution-sync-all", true],
    ["pool-reconcile", true],
    ["data.agents.list-sessions", true],
    ["data.agents.list-", true],
    ["staff.decide", false],
    ["data.claims.create", false],
    ["x.List-things", false],
    ["runner.execution-syncs", false],
    ["", false],
  ])("%s → %s", (type, noise) => {
    expect(isNoise(type)).toBe(noise);
  });
});

/** A scripted stream service: each connection attempt takes the next behaviour. */
function harness(behaviours: ("fail" | "hello" | "mismatch" | "silent")[]) {
  const clock = new ManualClock();
  const attempts: number[] = [];
  const refreshes: RefreshKind[][] = [];
  const logs: string[] = [];
  let bumps = 0;
  let connected = false;
  let emit: (m: Record<string, unknown>) => void = () => {};
  let end: () => void = () => {};
  const host: LiveStreamHost = {
    clock,
    token: async () => "tok",
    expectedOrganization: () => orgId("org1"),
    identityOrganization: () => orgId("ORG1"),
    setConnected: (c) => void (connected = c),
    refresh: (k) => void refreshes.push(k),
    chatNudge: () => void refreshes.push(["chat" as RefreshKind]),
    bumpInspectors: () => void bumps++,
    log: (l) => void logs.push(l),
    open: async (_url, _protocols, onMessage) => {
      attempts.push(clock.now());
      const b = behaviours.shift() ?? "silent";
      if (b === "fail") throw new Error("refused");
      let finish!: () => void;
      const closed = new Promise<void>((r) => (finish = r));
      const handle: StreamHandle = { close: () => finish(), closed };
      emit = onMessage;
      end = finish;
      if (b === "hello") queueMicrotask(() => onMessage({ type: "hello", organization_uuid: "ORG1" }));
      if (b === "mismatch") queueMicrotask(() => onMessage({ type: "hello", organization_uuid: "org2" }));
      return handle;
    },
  };
  const stream = new LiveStream(host);
  const t0 = clock.now();
  // The stream's waits are all promise callbacks, so draining microtasks is enough between steps.
  const drain = async () => {
    for (let i = 0; i < 50; i++) await Promise.resolve();
  };
  const step = async (ms: number) => {
    await drain();
    clock.advance(ms);
    await drain();
  };
  return {
    stream,
    clock,
    attempts: () => attempts.map((a) => a - t0),
    refreshes,
    logs,
    bumps: () => bumps,
    connected: () => connected,
    emit: (m: Record<string, unknown>) => emit(m),
    end: () => end(),
    step,
  };
}

describe("live event stream", () => {
  it("backs off 1, 2, 4, 8, 15, 15 s between failed attempts", async () => {
    const h = harness(["fail", "fail", "fail", "fail", "fail", "fail", "fail"]);
    h.stream.start();
    for (let i = 0; i < 60; i++) await h.step(1_000);
    expect(h.attempts().slice(0, 7)).toEqual([0, 1_000, 3_000, 7_000, 15_000, 30_000, 45_000]);
    expect(h.logs[0]).toBe("live bus failed to connect: refused");
    h.stream.stop();
  });

  it("waits 5 minutes after another organization's hello", async () => {
    const h = harness(["mismatch", "hello"]);
    h.stream.start();
    await h.step(0);
    expect(h.logs[0]).toBe("live bus: the stream service opened organization org2, this window works in org1; staying on polling");
    await h.step(299_000);
    expect(h.attempts()).toEqual([0]);
    await h.step(1_000);
    expect(h.attempts()).toEqual([0, 300_000]);
    h.stream.stop();
  });

  it("hints refresh their entity, debounced and spaced, noise ignored", async () => {
    const h = harness(["hello"]);
    h.stream.start();
    await h.step(0);
    h.emit({ type: "hint", entity: "sessions" });
    h.emit({ type: "hint", entity: "sessions" });
    h.emit({ type: "hint", entity: "runners", workflow_type: "runner.claim-next" });
    h.emit({ type: "hint", entity: "pipelines" });
    h.emit({ type: "hint", entity: "storage" });
    await h.step(1_999);
    expect(h.refreshes).toEqual([]);
    await h.step(1);
    expect(h.refreshes).toEqual([["sessions"], ["pipelines"]]);
    expect(h.bumps()).toBe(2); // sessions and storage; pipelines does not
    h.emit({ type: "hint", entity: "sessions" });
    await h.step(2_000);
    expect(h.refreshes).toHaveLength(2);
    await h.step(8_000); // 10 s after the last sessions run
    expect(h.refreshes.at(-1)).toEqual(["sessions"]);
    h.emit({ type: "hint" });
    await h.step(2_000);
    expect(h.refreshes.at(-1)).toEqual(["pipelines", "sessions", "runners"]);
    h.stream.stop();
  });

  it.each([
    ["runners", [["runners"]], 1],
    ["pipelines", [["pipelines"]], 0],
    ["chat", [["chat"]], 0],
    ["storage", [], 1],
    ["tickets", [["pipelines", "sessions", "runners"]], 1],
  ])("a hint about %s refreshes %j and bumps the inspectors %s times", async (entity, refreshes, bumps) => {
    const h = harness(["hello"]);
    h.stream.start();
    await h.step(0);
    h.emit({ type: "hint", entity });
    await h.step(2_000);
    expect(h.refreshes).toEqual(refreshes);
    expect(h.bumps()).toBe(bumps);
    h.stream.stop();
  });

  it("is connected from the hello until the socket ends, and a stop drops the hints still waiting", async () => {
    const h = harness(["silent", "hello"]);
    h.stream.start();
    await h.step(0);
    expect(h.connected()).toBe(false);
    h.emit({ type: "hello", organization_uuid: "ORG1" });
    expect(h.connected()).toBe(true);
    h.end();
    await h.step(0);
    expect(h.connected()).toBe(false);
    await h.step(1_000);
    expect(h.connected()).toBe(true);
    h.emit({ type: "hint", entity: "sessions" });
    h.stream.stop();
    expect(h.connected()).toBe(false);
    await h.step(60_000);
    expect(h.refreshes).toEqual([]);
    expect(h.clock.pending).toBe(0);
  });

  it("reconnects 1 s after a session that said hello, and stops for good", async () => {
    const h = harness(["hello", "hello"]);
    h.stream.start();
    await h.step(0);
    h.end();
    await h.step(1_000);
    expect(h.attempts()).toEqual([0, 1_000]);
    h.stream.stop();
    await h.step(60_000);
    expect(h.attempts()).toHaveLength(2);
  });
});
