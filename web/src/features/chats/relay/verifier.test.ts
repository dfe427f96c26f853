import { afterEach, describe, expect, it } from "vitest";
import { resetDesktopCheckForTests } from "../../../native";
import { setNativeBridgeForTests } from "../../../native/bridge";
import { EventVerifier, type NostrEvent } from "../events/nostr";
import { FakeRelay, settle } from "../test/fakeRelay";
import { makeMember } from "../test/members";
import { until } from "../../../test/harness";
import { RelayClient } from "./client";
import { nativeVerifier, pageVerifier, slicedVerifier, workerVerifier } from "./verifier";

const CHANNEL = "0b6f3c1e-8c1a-4d3e-9f00-5a7b2c9d1e42";
const member = makeMember();
const events = Array.from({ length: 40 }, (_, i) =>
  member.sign({ kind: 9, content: `m${i}`, tags: [["h", CHANNEL]], created_at: 1_700_000_000 + i }),
);
const forged = (e: NostrEvent): NostrEvent => ({ ...e, content: `${e.content}!` });

/** Workers as the page would have them, answering on a later turn; they can be made to fail. */
function fakeWorkers(log: number[][]) {
  let n = 0;
  return () => {
    const index = n++;
    const verifier = new EventVerifier();
    const worker = {
      onmessage: null as ((m: MessageEvent) => void) | null,
      onerror: null as ((e: unknown) => void) | null,
      postMessage(message: { id: number; events: unknown[] }) {
        log.push([index, message.events.length]);
        // Slower than the relay's next frames, as a real worker often is.
        setTimeout(() => {
          if ((message.events[0] as { content?: string })?.content === "crash") worker.onerror?.(new Error("worker died"));
          else worker.onmessage?.({ data: { id: message.id, results: message.events.map((e) => verifier.verify(e)) } } as MessageEvent);
        }, 5);
      },
      terminate() {},
    };
    return worker;
  };
}

describe("checking events off the page's thread", () => {
  it("answers in order across workers, an event always to the same worker", async () => {
    const log: number[][] = [];
    const verify = workerVerifier(fakeWorkers(log), 2);
    const batch = [...events.slice(0, 10), forged(events[10]), "not an event"];
    expect(await verify(batch)).toEqual([...Array(10).fill(true), false, false]);
    expect(log.map(([w]) => w).sort()).toEqual([0, 1]);
    const again = workerVerifier(fakeWorkers([]), 2);
    expect(await again(events.slice(0, 10))).toEqual(Array(10).fill(true));
  });

  it("falls back to checking on the page when a worker fails or none can start", async () => {
    const verify = workerVerifier(fakeWorkers([]), 1);
    const crash = member.sign({ kind: 9, content: "crash", tags: [], created_at: 1 });
    expect(await verify([crash, forged(events[0])])).toEqual([true, false]);
    const none = workerVerifier(null, 2);
    expect(await none([events[0], forged(events[1])])).toEqual([true, false]);
    const throwing = workerVerifier(() => {
      throw new Error("no workers here");
    }, 2);
    expect(await throwing([events[2]])).toEqual([true]);
  });

  it("lets the page run between slices", async () => {
    let now = 0;
    const verify = slicedVerifier(new EventVerifier(), () => (now += 5));
    let ranBetween = false;
    setTimeout(() => (ranBetween = true), 0);
    expect(await verify(events.slice(0, 6))).toEqual(Array(6).fill(true));
    expect(ranBetween).toBe(true);
  });

  it("keeps the relay's order: events first, in order, without forged ones, then the end of stored events", async () => {
    const relay = new FakeRelay();
    for (const e of events) relay.store(e);
    relay.store(forged(member.sign({ kind: 9, content: "x", tags: [["h", CHANNEL]], created_at: 1_700_000_100 })));
    const log: number[][] = [];
    const client = new RelayClient({
      relayUrl: "ws://relay.test",
      signer: makeMember().signer,
      socketFactory: relay.socketFactory(),
      onlineTarget: null,
      verifyBatch: workerVerifier(fakeWorkers(log), 2),
    });
    const seen: string[] = [];
    client.subscribe({
      id: "c",
      filters: [{ kinds: [9], "#h": [CHANNEL] }],
      onEvent: (e) => seen.push(e.content),
      onEose: () => seen.push("EOSE"),
    });
    await client.connect();
    await until(() => seen.includes("EOSE"));
    expect(seen).toEqual([...events.map((e) => e.content).reverse(), "EOSE"]);
    // The first event went alone: the first messages are not held back by the rest.
    expect(log[0][1]).toBeLessThanOrEqual(2);
    // One event, whose check is still under way when its end of stored events arrives.
    expect((await client.query([{ ids: [events[3].id] }])).map((e) => e.content)).toEqual(["m3"]);
    client.close();
  });

  it("frees a REQ's slot when its end of stored events arrives, and keeps checking while earlier checks run", async () => {
    const relay = new FakeRelay();
    const channels = ["a", "b", "c"].map((x) => `0b6f3c1e-8c1a-4d3e-9f00-5a7b2c9d1e4${x}`);
    channels.forEach((channel, c) => {
      for (let i = 0; i < 70; i++)
        relay.store(member.sign({ kind: 9, content: `${c}:${i}`, tags: [["h", channel]], created_at: 1_700_000_000 + i }));
    });
    // A verifier that answers only when told: every batch it was handed stays open.
    const asked: { events: unknown[]; answer: () => void }[] = [];
    const checker = new EventVerifier();
    const client = new RelayClient({
      relayUrl: "ws://relay.test",
      signer: makeMember().signer,
      socketFactory: relay.socketFactory(),
      onlineTarget: null,
      verifyBatch: (batch) =>
        new Promise((resolve) => asked.push({ events: batch, answer: () => resolve(batch.map((e) => checker.verify(e))) })),
    });
    const seen: string[] = [];
    for (const channel of channels) {
      client.subscribeChannel(
        channel,
        (e) => seen.push(e.content.split(":")[0]),
        100,
        () => seen.push(`end ${channel.slice(-1)}`),
      );
    }
    await client.connect();
    await settle(20);
    // Two REQs at a time; the third went out when the first two ended, with nothing checked yet.
    expect(reqIds(relay)).toEqual(channels.map((c) => `c:${c}`));
    expect(seen).toEqual([]);
    // More than one batch is under way at once, none larger than 64 events.
    expect(asked.length).toBeGreaterThan(1);
    expect(Math.max(...asked.map((a) => a.events.length))).toBeLessThanOrEqual(64);
    while (asked.some((a) => a.answer !== noop)) {
      for (const a of [...asked].reverse()) {
        a.answer();
        a.answer = noop;
      }
      await settle(5);
    }
    const ends = seen.flatMap((x, i) => (x.startsWith("end") ? [[x, i]] : []));
    expect(ends).toEqual([
      ["end a", 70],
      ["end b", 141],
      ["end c", 212],
    ]);
    expect(seen.filter((x) => x === "0").length).toBe(70);
    client.close();
  });
  it("starts its workers while the connection is made, before the first event", async () => {
    const relay = new FakeRelay();
    relay.stall = () => true;
    let started = 0;
    const make = fakeWorkers([]);
    const client = new RelayClient({
      relayUrl: "ws://relay.test",
      signer: makeMember().signer,
      socketFactory: relay.socketFactory(),
      onlineTarget: null,
      verifyBatch: workerVerifier(() => (started++, make()), 2),
    });
    void client.connect();
    await settle(2);
    expect(started).toBe(2);
    client.close();
  });
});

describe("checking events on the native side", () => {
  afterEach(() => {
    setNativeBridgeForTests(undefined);
    resetDesktopCheckForTests();
  });

  /** The app's bridge with a native check that answers as `answer` says; it records each call. */
  function fakeNative(answer: (events: unknown[]) => boolean[] | Promise<boolean[]>) {
    const calls: { cmd: string; events: unknown[] }[] = [];
    setNativeBridgeForTests({
      invoke: async (cmd, args) => {
        const events = (args as { events: unknown[] }).events;
        calls.push({ cmd, events });
        return answer(events);
      },
      transformCallback: () => 1,
    });
    resetDesktopCheckForTests();
    return calls;
  }

  it("refuses in the relay's stream what the native check refused", async () => {
    const relay = new FakeRelay();
    const sent = events.slice(0, 6);
    for (const e of sent) relay.store(e);
    // The native side refuses m2 (as if it did not verify) and the forged one.
    const checker = new EventVerifier();
    const calls = fakeNative((batch) => batch.map((e) => (e as NostrEvent).content !== "m2" && checker.verify(e)));
    relay.store(forged(member.sign({ kind: 9, content: "x", tags: [["h", CHANNEL]], created_at: 1_700_000_100 })));
    const client = new RelayClient({
      relayUrl: "ws://relay.test",
      signer: makeMember().signer,
      socketFactory: relay.socketFactory(),
      onlineTarget: null,
      verifyBatch: pageVerifier(),
    });
    const seen: string[] = [];
    client.subscribe({
      id: "c",
      filters: [{ kinds: [9], "#h": [CHANNEL] }],
      onEvent: (e) => seen.push(e.content),
      onEose: () => seen.push("EOSE"),
    });
    await client.connect();
    await until(() => seen.includes("EOSE"));
    expect(seen).toEqual(["m5", "m4", "m3", "m1", "m0", "EOSE"]);
    expect(calls.length).toBeGreaterThan(0);
    expect(calls.every((c) => c.cmd === "plim_verify_events")).toBe(true);
    expect(calls.flatMap((c) => c.events)).toHaveLength(7);
    client.close();
  });

  it("checks on the page what the bridge would change, and what a failed call held", async () => {
    // A lone UTF-16 half: peers hash it escaped, the bridge would send it mended.
    const lone = member.sign({ kind: 9, content: "half \uD800 of a pair", tags: [["h", CHANNEL]], created_at: 1 });
    const loneInTag = member.sign({ kind: 9, content: "", tags: [["t", "\uDC00"]], created_at: 2 });
    const pair = member.sign({ kind: 9, content: "a pair \u{1F30D}", tags: [["h", CHANNEL]], created_at: 3 });
    // The fake native side passes everything: what it was not asked, the page decided.
    const calls = fakeNative((batch) => batch.map(() => true));
    const verify = pageVerifier();
    expect(await verify([events[0], lone, forged(lone), loneInTag, pair])).toEqual([true, true, false, true, true]);
    expect(calls.flatMap((c) => c.events).map((e) => (e as NostrEvent).id)).toEqual([events[0].id, pair.id]);

    const failing = nativeVerifier(() => Promise.reject(new Error("plim_verify_events is not available in this build")));
    expect(await failing([events[1], forged(events[2])])).toEqual([true, false]);
    // An answer of another length is not taken either.
    const long = nativeVerifier(async () => [true, true, true]);
    expect(await long([events[1], forged(events[2])])).toEqual([true, false]);
  });

  it("splits a large batch into calls within the native side's bounds", async () => {
    const sizes: number[] = [];
    const verify = nativeVerifier(async (batch) => (sizes.push(batch.length), batch.map(() => true)));
    expect(await verify(Array.from({ length: 600 }, (_, i) => ({ content: `${i}` })))).toEqual(Array(600).fill(true));
    expect(sizes).toEqual([250, 250, 100]);
    sizes.length = 0;
    // 1,000,000 UTF-16 units of text at most per call.
    const big = { content: "x".repeat(400_000), tags: [["t", "y".repeat(100_000)]] };
    await verify([big, big, big]);
    expect(sizes).toEqual([1, 1, 1]);
  });
});

const noop = () => {};
const reqIds = (relay: FakeRelay) => relay.frames("REQ").map((f) => f[1]);
