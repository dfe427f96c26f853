import { afterEach, describe, expect, it } from "vitest";
import { WebSocket as NodeWebSocket } from "ws";
import { ManualClock } from "../../../lib/clock";
import type { NostrEvent } from "../events/nostr";
import { FakeRelay, settle } from "../test/fakeRelay";
import { makeMember, type TestMember } from "../test/members";
import { RelayClient, relayAddress, type RelayClientOptions, type RelayState } from "./client";
import type { RelaySocket } from "./socket";

const CHANNEL = "0b6f3c1e-8c1a-4d3e-9f00-5a7b2c9d1e42";

function setup(options: Partial<RelayClientOptions> & { member?: TestMember } = {}) {
  const relay = new FakeRelay();
  const clock = new ManualClock();
  const member = options.member ?? makeMember();
  const states: RelayState[] = [];
  const client = new RelayClient({
    relayUrl: "ws://relay.test/some/path",
    signer: member.signer,
    socketFactory: relay.socketFactory(),
    clock,
    onlineTarget: null,
    onState: (s) => states.push(s),
    ...options,
  });
  return { relay, clock, member, client, states };
}

/** Another member's message in the channel, stored at the relay. */
function message(author: TestMember, text: string, at = 1_700_000_000): NostrEvent {
  return author.sign({ kind: 9, content: text, tags: [["h", CHANNEL]], created_at: at });
}

const reqIds = (relay: FakeRelay) => relay.frames("REQ").map((f) => f[1]);

describe("relay connection", () => {
  it("is ready only once the relay accepts the member's authentication", async () => {
    const { relay, client, states, member } = setup();
    const connected = client.connect();
    await settle();
    expect(await connected).toBe(true);
    expect(states).toEqual(["connecting", "authenticating", "ready"]);
    const [[, auth]] = relay.frames("AUTH") as [string, NostrEvent][];
    expect(auth.kind).toBe(22242);
    expect(auth.pubkey).toBe(member.publicKey);
    expect(auth.content).toBe("");
    expect(auth.tags).toEqual([
      ["challenge", "challenge-1"],
      ["relay", "ws://relay.test"],
    ]);
    expect(await client.connect()).toBe(true);
  });

  it.each([
    ["wss://Relay.Example.com/chat?x=1", "wss://relay.example.com"],
    ["https://relay.example.com:8443/", "wss://relay.example.com:8443"],
    ["ws://127.0.0.1:7000", "ws://127.0.0.1:7000"],
    ["http://relay.example.com", "ws://relay.example.com"],
  ])("names %s as %s when authenticating", (url, address) => {
    expect(relayAddress(url)).toBe(address);
  });

  it("fails for good when the relay refuses the authentication", async () => {
    const online = new EventTarget();
    const { relay, client, clock, states } = setup({ onlineTarget: online });
    relay.refuseAuth = "restricted: not a member";
    const connected = client.connect();
    await settle();
    expect(await connected).toBe(false);
    expect(client.state).toBe("failed");
    expect(client.failure).toBe("restricted: not a member");
    online.dispatchEvent(new Event("online"));
    clock.advance(120_000);
    client.probe({ force: true });
    await settle();
    expect(relay.connectionsMade).toBe(1);
    expect(states.at(-1)).toBe("failed");
    // Only an explicit connect tries again.
    relay.refuseAuth = null;
    const again = client.connect();
    await settle();
    expect(await again).toBe(true);
  });

  it("fails with auth_sign_failed when the signer cannot sign", async () => {
    const { relay, client, clock } = setup({ member: makeMember({ failSigning: true }) });
    const connected = client.connect();
    await settle();
    expect(await connected).toBe(false);
    expect(client.failure).toBe("auth_sign_failed");
    clock.advance(60_000);
    await settle();
    expect(relay.connectionsMade).toBe(1);
    expect(relay.connections).toBe(0);
  });

  it("reconnects after 1, 2, 4, 8, 16, 30 and 30 s, and again after 1 s once authenticated", async () => {
    const { relay, client, clock } = setup({ handshakeTimeoutMs: 0 });
    relay.challenge = false; // connections open but never become ready
    void client.connect();
    await settle();
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      relay.drop();
      await settle();
      expect(client.state).toBe("closed");
      const made = relay.connectionsMade;
      let waited = 0;
      while (relay.connectionsMade === made) {
        clock.advance(500);
        waited += 500;
        await settle(3);
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16_000, 30_000, 30_000]);
    relay.challenge = true;
    relay.drop();
    await settle();
    clock.advance(30_000);
    await settle();
    expect(client.state).toBe("ready");
    relay.drop();
    await settle();
    clock.advance(999);
    await settle();
    expect(client.state).toBe("closed");
    clock.advance(1);
    await settle();
    expect(client.state).toBe("ready");
  });

  it("reconnects at once when the window comes back online", async () => {
    const online = new EventTarget();
    const { relay, client } = setup({ onlineTarget: online });
    await Promise.all([client.connect(), settle()]);
    relay.drop();
    await settle();
    expect(client.state).toBe("closed");
    online.dispatchEvent(new Event("online"));
    await settle();
    expect(client.state).toBe("ready");
    expect(relay.connectionsMade).toBe(2);
  });

  it("stays closed after close(), and connect() starts again", async () => {
    const online = new EventTarget();
    const { relay, client, clock } = setup({ onlineTarget: online });
    await Promise.all([client.connect(), settle()]);
    client.close();
    await settle();
    expect(client.state).toBe("closed");
    expect(relay.connections).toBe(0);
    online.dispatchEvent(new Event("online"));
    clock.advance(120_000);
    await settle();
    expect(relay.connectionsMade).toBe(1);
    const again = client.connect();
    await settle();
    expect(await again).toBe(true);
  });

  it("answers waiters false when the connection drops before it is ready, then keeps trying", async () => {
    const { relay, client, clock } = setup();
    relay.challenge = false;
    const connected = client.connect();
    await settle();
    relay.drop();
    await settle();
    expect(await connected).toBe(false);
    relay.challenge = true;
    clock.advance(1000);
    await settle();
    expect(client.state).toBe("ready");
  });

  it("gives up on a connection that never authenticates and tries a new one", async () => {
    const { relay, client, clock } = setup();
    relay.challenge = false;
    void client.connect();
    await settle();
    clock.advance(19_999);
    await settle();
    expect(relay.connectionsMade).toBe(1);
    relay.challenge = true;
    clock.advance(1);
    await settle();
    expect(client.state).toBe("closed");
    clock.advance(1000);
    await settle();
    expect(client.state).toBe("ready");
    expect(relay.connections).toBe(1);
  });

  it("ignores frames that are not what the protocol says", async () => {
    const { relay, client } = setup();
    await Promise.all([client.connect(), settle()]);
    const got: NostrEvent[] = [];
    client.subscribeFilter("s", [{ kinds: [9] }], (e) => got.push(e));
    await settle();
    for (const junk of ["not json", '{"a":1}', "[1,2]", "[]", '["EVENT"]', '["EOSE",5]', '["OK",null,true]', '["NOTICE","hi"]']) {
      relay.sendAll(junk);
    }
    await settle();
    expect(client.state).toBe("ready");
    relay.store(message(makeMember(), "still works"));
    await settle();
    expect(got.map((e) => e.content)).toEqual(["still works"]);
  });
});

describe("subscriptions", () => {
  it("sends two REQs after authentication, the third after the first answer", async () => {
    const { relay, client } = setup();
    relay.stall = (id) => id === "a";
    for (const id of ["a", "b", "c"]) client.subscribeFilter(id, [{ kinds: [9] }], () => {});
    await Promise.all([client.connect(), settle()]);
    expect(reqIds(relay)).toEqual(["a", "b", "c"]); // b answered at once, freeing its slot for c
  });

  it("holds the third REQ until a stalled one has waited 10 s", async () => {
    const { relay, client, clock } = setup();
    relay.stall = (id) => id !== "c";
    for (const id of ["a", "b", "c"]) client.subscribeFilter(id, [{ kinds: [9] }], () => {});
    await Promise.all([client.connect(), settle()]);
    expect(reqIds(relay)).toEqual(["a", "b"]);
    clock.advance(9_999);
    await settle();
    expect(reqIds(relay)).toEqual(["a", "b"]);
    clock.advance(1);
    await settle();
    expect(reqIds(relay)).toEqual(["a", "b", "c"]);
  });

  it("asks again after 600 and 2000 ms when the first answers are empty, then reports the end", async () => {
    const { relay, client, clock } = setup();
    await Promise.all([client.connect(), settle()]);
    relay.emptyAnswers = 3;
    let eose = 0;
    client.subscribeChannel(
      CHANNEL,
      () => {},
      50,
      () => eose++,
      true,
    );
    await settle();
    expect(relay.frames("REQ")).toHaveLength(1);
    clock.advance(599);
    await settle();
    expect(relay.frames("REQ")).toHaveLength(1);
    clock.advance(1);
    await settle();
    expect(relay.frames("REQ")).toHaveLength(2);
    clock.advance(1999);
    await settle();
    expect(relay.frames("REQ")).toHaveLength(2);
    clock.advance(1);
    await settle();
    expect(relay.frames("REQ")).toHaveLength(3);
    expect(eose).toBe(1);
    expect(relay.frames("REQ")[2]).toEqual([
      "REQ",
      `c:${CHANNEL}`,
      {
        kinds: [9, 7, 5, 9005, 40003, 20002, 40099, 40004],
        "#h": [CHANNEL],
        limit: 50,
      },
    ]);
  });

  it("reports the end at once when a retried subscription gets events", async () => {
    const { relay, client, clock } = setup();
    await Promise.all([client.connect(), settle()]);
    relay.emptyAnswers = 1;
    relay.store(message(makeMember(), "hello"));
    const got: string[] = [];
    client.subscribeChannel(
      CHANNEL,
      (e) => got.push(e.content),
      100,
      () => got.push("EOSE"),
      true,
    );
    await settle();
    clock.advance(600);
    await settle();
    expect(got).toEqual(["hello", "EOSE"]);
    expect(relay.frames("REQ")).toHaveLength(2);
  });

  it("delivers only events whose id and signature hold", async () => {
    const { relay, client } = setup();
    await Promise.all([client.connect(), settle()]);
    const got: string[] = [];
    client.subscribeFilter("s", [{ kinds: [9] }], (e) => got.push(e.content));
    await settle();
    const other = makeMember();
    const good = message(other, "good");
    const forged = { ...message(other, "original"), content: "changed" };
    const wrongKey = { ...message(other, "wrong key"), pubkey: makeMember().publicKey };
    const badSig = { ...message(other, "bad sig"), sig: "0".repeat(128) };
    const upperId = { ...message(other, "upper"), id: good.id.toUpperCase() };
    for (const e of [forged, wrongKey, badSig, upperId, { ...good, kind: 1.5 }, { ...good, tags: [[1]] }, good]) {
      relay.sendAll(["EVENT", "s", e]);
    }
    relay.sendAll(["EVENT", "nobody", good]);
    await settle();
    expect(got).toEqual(["good"]);
  });

  it("re-sends long-lived subscriptions after a reconnection and ends queries", async () => {
    const { relay, client, clock } = setup();
    relay.stall = (id) => id.startsWith("q");
    await Promise.all([client.connect(), settle()]);
    client.subscribeMembership(() => {});
    const pending = client.query([{ kinds: [9] }], { label: "history" });
    await settle();
    relay.drop();
    await settle();
    expect(await pending).toEqual([]);
    clock.advance(1000);
    await settle();
    expect(reqIds(relay)).toEqual(["membership", "q1:history", "membership"]);
  });

  it("closes a subscription at the relay and swallows the relay's CLOSED", async () => {
    const { relay, client } = setup();
    await Promise.all([client.connect(), settle()]);
    let ended = 0;
    const remove = client.subscribe({ id: "x", filters: [{ kinds: [9] }], onEvent: () => {}, onEnd: () => ended++ });
    await settle();
    remove();
    await settle();
    expect(relay.frames("CLOSE")).toEqual([["CLOSE", "x"]]);
    // A new subscription of the same id is not ended by the answer to the old one's CLOSE.
    client.subscribe({ id: "x", filters: [{ kinds: [9] }], onEvent: () => {}, onEnd: () => ended++ });
    await settle();
    expect(ended).toBe(0);
    relay.sendAll(["CLOSED", "x", "error: shutting down"]);
    await settle();
    expect(ended).toBe(1);
  });
});

describe("queries and counts", () => {
  it("collects stored events until the end of stored events", async () => {
    const { relay, client } = setup();
    const other = makeMember();
    relay.store(message(other, "one", 10));
    relay.store(message(other, "two", 20));
    expect(await client.query([{ kinds: [9] }])).toEqual([]); // not ready: answered at once
    await Promise.all([client.connect(), settle()]);
    const events = await client.query([{ kinds: [9], "#h": [CHANNEL] }], { label: "x".repeat(300) });
    expect(events.map((e) => e.content).sort()).toEqual(["one", "two"]);
    const [[, id]] = relay.frames("REQ") as [string, string][];
    expect(id).toHaveLength(256);
    await settle();
    expect(relay.frames("CLOSE")).toEqual([["CLOSE", id]]);
  });

  it("answers what it has when a query times out", async () => {
    const { relay, client, clock } = setup();
    relay.stall = () => true;
    await Promise.all([client.connect(), settle()]);
    const pending = client.query([{ kinds: [9] }], { timeoutMs: 3000 });
    await settle();
    relay.sendAll(["EVENT", "q1:query", message(makeMember(), "early")]);
    await settle();
    clock.advance(3000);
    expect((await pending).map((e) => e.content)).toEqual(["early"]);
  });

  it("counts, and answers null when not ready, refused or late", async () => {
    const { relay, client, clock } = setup();
    expect(await client.count([{ kinds: [9] }])).toBeNull();
    await Promise.all([client.connect(), settle()]);
    relay.store(message(makeMember(), "a", 5));
    relay.store(message(makeMember(), "b", 6));
    expect(await client.count([{ kinds: [9], since: 6 }], { label: "unread:0b6f3c1e" })).toBe(1);
    expect(relay.frames("COUNT")[0][1]).toBe("n1:unread:0b6f3c1e");
    relay.silent = true;
    const late = client.count([{ kinds: [9] }]);
    clock.advance(8000);
    expect(await late).toBeNull();
    const refused = client.count([{ kinds: [9] }]);
    await settle();
    relay.sendAll(["CLOSED", "n3:count", "unsupported"]);
    expect(await refused).toBeNull();
  });
});

describe("publishing", () => {
  it("signs a template, sends it and reports the relay's verdict", async () => {
    const { relay, client, member } = setup();
    await Promise.all([client.connect(), settle()]);
    const result = await client.publish({ kind: 9, content: "hi", tags: [["h", CHANNEL]] });
    expect(result).toEqual({ id: expect.stringMatching(/^[0-9a-f]{64}$/), accepted: true, message: "" });
    expect(relay.events.map((e) => [e.pubkey, e.content])).toEqual([[member.publicKey, "hi"]]);
    relay.accept = () => ({ ok: false, message: "blocked: not a member of this channel" });
    expect(await client.publish({ kind: 9, content: "no" })).toMatchObject({
      accepted: false,
      message: "blocked: not a member of this channel",
    });
  });

  it("sends an event this member signed unchanged", async () => {
    const { relay, client, member } = setup();
    await Promise.all([client.connect(), settle()]);
    const signed = member.sign({ kind: 9, content: "pre-signed", tags: [], created_at: 42 });
    expect((await client.publish(signed)).accepted).toBe(true);
    expect(relay.frames("EVENT")).toEqual([["EVENT", signed]]);
  });

  it("does not wait for an answer to a typing indicator", async () => {
    const { relay, client } = setup();
    await Promise.all([client.connect(), settle()]);
    relay.silent = true;
    expect(await client.publish({ kind: 20002, tags: [["h", CHANNEL]] })).toMatchObject({ accepted: true, message: "" });
  });

  it.each([
    ["not-connected", async (_: FakeRelay, __: ManualClock) => {}],
    [
      "timeout",
      async (relay: FakeRelay, clock: ManualClock) => {
        relay.silent = true;
        await settle();
        clock.advance(10_000);
      },
    ],
    [
      "connection-closed",
      async (relay: FakeRelay) => {
        relay.silent = true;
        await settle();
        relay.drop();
      },
    ],
  ])("reports %s", async (reason, act) => {
    const { relay, client, clock } = setup();
    if (reason !== "not-connected") await Promise.all([client.connect(), settle()]);
    const pending = client.publish({ kind: 9, content: "x" });
    await act(relay, clock);
    await settle();
    expect(await pending).toMatchObject({ accepted: false, message: reason });
  });
});

describe("a relay that stops answering", () => {
  it("is found by a probe and replaced by a new connection", async () => {
    const { relay, client, clock } = setup();
    await Promise.all([client.connect(), settle()]);
    client.subscribeMembership(() => {});
    await settle();
    relay.silent = true;
    clock.advance(30_000);
    client.probe();
    await settle();
    expect(relay.frames("REQ").at(-1)).toEqual(["REQ", expect.stringMatching(/^probe:/), { ids: ["0".repeat(64)], limit: 0 }]);
    clock.advance(9_999);
    await settle();
    expect(client.state).toBe("ready");
    clock.advance(1);
    await settle();
    expect(client.state).toBe("closed");
    relay.silent = false;
    clock.advance(1000);
    await settle();
    expect(client.state).toBe("ready");
    expect(relay.connectionsMade).toBe(2);
    expect(reqIds(relay).filter((id) => id === "membership")).toHaveLength(2);
  });

  it("is left alone while it answers, and a quiet one is only probed after 30 s", async () => {
    const { relay, client, clock } = setup();
    await Promise.all([client.connect(), settle()]);
    clock.advance(29_000);
    client.probe();
    expect(relay.frames("REQ")).toHaveLength(0);
    clock.advance(1_000);
    client.probe();
    await settle();
    clock.advance(10_000);
    await settle();
    expect(client.state).toBe("ready");
    expect(relay.frames("CLOSE")).toEqual([["CLOSE", relay.frames("REQ")[0][1]]]);
    client.probe({ force: true });
    await settle();
    expect(relay.frames("REQ")).toHaveLength(2);
  });

  it("reconnects now on a forced probe while waiting to reconnect (a wake from sleep)", async () => {
    const { relay, client } = setup();
    await Promise.all([client.connect(), settle()]);
    relay.drop();
    await settle();
    expect(client.state).toBe("closed");
    client.probe({ force: true });
    await settle();
    expect(client.state).toBe("ready");
  });
});

describe("over a real websocket", () => {
  let relay: FakeRelay | null = null;
  afterEach(async () => {
    await relay?.stop();
    relay = null;
  });

  it("authenticates, publishes and receives another member's message live", async () => {
    relay = new FakeRelay();
    const url = await relay.listen();
    const member = makeMember();
    const client = new RelayClient({
      relayUrl: url,
      signer: member.signer,
      onlineTarget: null,
      socketFactory: (u) => new NodeWebSocket(u) as unknown as RelaySocket,
    });
    expect(await client.connect()).toBe(true);
    const seen: string[] = [];
    const ended = new Promise<void>((resolve) => client.subscribeChannel(CHANNEL, (e) => seen.push(e.content), 100, resolve));
    await ended;
    expect(await client.publish({ kind: 9, content: "mine", tags: [["h", CHANNEL]] })).toMatchObject({ accepted: true });
    relay.store(message(makeMember(), "theirs"));
    await expect.poll(() => seen).toEqual(["mine", "theirs"]);
    client.close();
  });
});
