import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { ManualClock } from "../../../lib/clock";
import type { NostrEvent } from "../events/nostr";
import { RelayClient } from "../relay/client";
import { FakeRelay, settle } from "../test/fakeRelay";
import { makeMember, type TestMember } from "../test/members";
import { deriveIdentity, ReadState, readRecord } from "./readState";
import { unreadCount, UnreadCounts, type LoadedMessage } from "./unreadCounts";

const NOW = 1_700_000_000; // the manual clock's start, in seconds
const CH1 = "11111111-1111-4111-8111-111111111111";
const CH2 = "22222222-2222-4222-8222-222222222222";

async function recordEvent(
  member: TestMember,
  body: unknown,
  options: { slot?: string; createdAt?: number; tags?: string[][] } = {},
): Promise<NostrEvent> {
  const slot = options.slot ?? deriveIdentity(member.publicKey).slotId;
  const content = await member.signer.encryptToSelf!(typeof body === "string" ? body : JSON.stringify(body));
  return member.sign({
    kind: 30078,
    content,
    created_at: options.createdAt ?? NOW - 60,
    tags: options.tags ?? [
      ["d", `read-state:${slot}`],
      ["t", "read-state"],
    ],
  });
}

async function setup(options: { member?: TestMember; stored?: (m: TestMember) => Promise<NostrEvent[]> } = {}) {
  const relay = new FakeRelay();
  const clock = new ManualClock();
  const member = options.member ?? makeMember();
  for (const e of (await options.stored?.(member)) ?? []) relay.store(e);
  const client = new RelayClient({
    relayUrl: "ws://relay.test",
    signer: member.signer,
    socketFactory: relay.socketFactory(),
    clock,
    onlineTarget: null,
  });
  const state = new ReadState({ relay: client, clock });
  state.start();
  await Promise.all([client.connect(), settle()]);
  await settle();
  /** The record this client last wrote, decrypted. */
  const written = async () => {
    const mine = relay.events.filter((e) => e.kind === 30078 && e.tags.some((t) => t[1] === `read-state:${state.slotId}`));
    const last = mine.at(-1);
    return last && { event: last, body: JSON.parse(await member.signer.decryptFromSelf!(last.content)) };
  };
  return { relay, clock, member, client, state, written };
}

describe("read-state identity", () => {
  it("derives the slot and client id from the member's key", () => {
    const key = "f".repeat(64);
    const h = createHash("sha256").update(`merovant-chat-read-state:${key}`).digest("hex");
    expect(deriveIdentity(key)).toEqual({ slotId: h.slice(0, 32), clientId: `merovant-web-${h.slice(32, 48)}` });
    expect(deriveIdentity(key).clientId).toHaveLength(29);
  });
});

describe("reading a record", () => {
  const member = makeMember();
  const other = makeMember();
  const good = { v: 1, client_id: "phone", contexts: { [CH1]: 5 } };
  const decrypt = (p: string) => member.signer.decryptFromSelf!(p);

  it.each<[string, () => Promise<NostrEvent>, Record<string, number> | null]>([
    ["a good record", () => recordEvent(member, good), { [CH1]: 5 }],
    ["another member's", async () => ({ ...(await recordEvent(member, good)), pubkey: other.publicKey }), null],
    [
      "two d tags",
      () =>
        recordEvent(member, good, {
          tags: [
            ["d", "read-state:a"],
            ["d", "read-state:b"],
            ["t", "read-state"],
          ],
        }),
      null,
    ],
    ["no t tag", () => recordEvent(member, good, { tags: [["d", "read-state:a"]] }), null],
    [
      "two t tags",
      () =>
        recordEvent(member, good, {
          tags: [
            ["d", "read-state:a"],
            ["t", "read-state"],
            ["t", "read-state"],
          ],
        }),
      null,
    ],
    [
      "a foreign d",
      () =>
        recordEvent(member, good, {
          tags: [
            ["d", "settings:a"],
            ["t", "read-state"],
          ],
        }),
      null,
    ],
    ["an empty slot", () => recordEvent(member, good, { slot: "" }), null],
    ["a 65-character slot", () => recordEvent(member, good, { slot: "s".repeat(65) }), null],
    ["a slot with a control character", () => recordEvent(member, good, { slot: "a\u0001" }), null],
    ["a 64-character slot", () => recordEvent(member, good, { slot: "s".repeat(64) }), { [CH1]: 5 }],
    ["content that is not JSON", () => recordEvent(member, "not json"), null],
    ["content another key encrypted", async () => ({ ...(await recordEvent(other, good)), pubkey: member.publicKey }), null],
    ["version 2", () => recordEvent(member, { ...good, v: 2 }), null],
    ["an empty client id", () => recordEvent(member, { ...good, client_id: "" }), null],
    ["a 65-character client id", () => recordEvent(member, { ...good, client_id: "c".repeat(65) }), null],
    ["contexts as a list", () => recordEvent(member, { ...good, contexts: [5] }), null],
    [
      "10 001 contexts",
      () => recordEvent(member, { ...good, contexts: Object.fromEntries([...Array(10_001).keys()].map((i) => [`c${i}`, 1])) }),
      null,
    ],
    [
      "entries that are dropped",
      () =>
        recordEvent(member, {
          ...good,
          contexts: { ok: 4_294_967_295, ["é".repeat(128)]: 1, ["é".repeat(129)]: 1, neg: -1, frac: 1.5, big: 4_294_967_296, text: "5" },
        }),
      { ok: 4_294_967_295, ["é".repeat(128)]: 1 },
    ],
  ])("%s", async (_, make, expected) => {
    const record = await readRecord(await make(), member.publicKey, decrypt);
    expect(record && Object.fromEntries(record.contexts)).toEqual(expected);
  });
});

describe("read markers", () => {
  it("load the last week's records, the larger marker winning, once the stored records have come", async () => {
    const { relay, state } = await setup({
      stored: async (m) => [
        await recordEvent(m, { v: 1, client_id: deriveIdentity(m.publicKey).clientId, contexts: { [CH1]: 100, [CH2]: 300 } }),
        await recordEvent(m, { v: 1, client_id: "tablet", contexts: { [CH1]: 200, [CH2]: 50 } }, { slot: "tablet-slot" }),
      ],
    });
    expect(relay.frames("REQ")[0]).toEqual([
      "REQ",
      "read-state",
      {
        kinds: [30078],
        authors: [expect.any(String)],
        "#t": ["read-state"],
        since: NOW - 604_800,
      },
    ]);
    expect(state.loaded).toBe(true);
    expect(Object.fromEntries(state.all())).toEqual({ [CH1]: 200, [CH2]: 300 });
    expect(state.conflict).toBe(false);
  });

  it("are written 5 s after the last mark, encrypted, merged with what the slot holds", async () => {
    const { relay, clock, state, written, member } = await setup();
    const identity = deriveIdentity(member.publicKey);
    // Another window of this member wrote the slot meanwhile.
    relay.store(await recordEvent(member, { v: 1, client_id: identity.clientId, contexts: { [CH2]: 77 } }, { createdAt: NOW + 30 }));
    state.markRead(CH1, { time: NOW - 10 });
    clock.advance(4000);
    state.markRead(CH1, { lastConfirmed: NOW - 5 });
    clock.advance(4999);
    await settle();
    expect(relay.frames("EVENT")).toHaveLength(0);
    clock.advance(1);
    await settle();
    const w = await written();
    expect(w?.body).toEqual({ v: 1, client_id: identity.clientId, contexts: { [CH1]: NOW - 5, [CH2]: 77 } });
    expect(w?.event.tags).toEqual([
      ["d", `read-state:${identity.slotId}`],
      ["t", "read-state"],
    ]);
    // Later than the slot's last record, even though the clock says earlier.
    expect(w?.event.created_at).toBe(NOW + 31);
    expect(relay.frames("REQ").map((f) => f[1])).toContain("q1:read-state-own");
  });

  it("store the present for a mark in the future, and ignore marks that are not later", async () => {
    const { relay, clock, state, written } = await setup();
    state.markRead(CH1, { time: NOW + 3600 });
    expect(state.marker(CH1)).toBe(NOW);
    clock.advance(5000);
    await settle();
    state.markRead(CH1, { time: NOW - 100 });
    state.markRead(CH1, {});
    clock.advance(5000);
    await settle();
    expect(relay.frames("EVENT")).toHaveLength(1);
    expect((await written())?.body.contexts).toEqual({ [CH1]: NOW });
  });

  it("are not written again when nothing new would be written", async () => {
    const { relay, clock, state } = await setup();
    state.markRead(CH1, { time: NOW - 10 });
    await state.flush();
    await settle();
    expect(relay.frames("EVENT")).toHaveLength(1);
    // Another window marked the same time; a later mark of it changes nothing in the record.
    state.markRead(CH1, { time: NOW - 10 });
    clock.advance(5000);
    await settle();
    expect(relay.frames("EVENT")).toHaveLength(1);
  });

  it("stop being written for the session once another client writes this slot", async () => {
    const { relay, clock, state, member } = await setup();
    state.markRead(CH1, { time: NOW - 10 });
    relay.store(await recordEvent(member, { v: 1, client_id: "mobile-app", contexts: { [CH1]: NOW - 1 } }));
    await settle();
    expect(state.conflict).toBe(true);
    expect(state.marker(CH1)).toBe(NOW - 1); // its markers still count
    clock.advance(5000);
    await settle();
    state.markRead(CH2, { time: NOW });
    await state.flush();
    expect(relay.frames("EVENT")).toHaveLength(0);
  });

  it("find a conflict at write time too", async () => {
    const { relay, clock, state, member } = await setup();
    relay.stall = (id) => id === "read-state"; // the live subscription sees nothing
    state.markRead(CH1, { time: NOW - 10 });
    relay.events.push(await recordEvent(member, { v: 1, client_id: "mobile-app", contexts: {} }));
    clock.advance(5000);
    await settle();
    expect(state.conflict).toBe(true);
    expect(relay.frames("EVENT")).toHaveLength(0);
  });

  it("wait for the relay when it is away at write time", async () => {
    const { relay, clock, state, written } = await setup();
    relay.challenge = false;
    relay.drop();
    await settle();
    state.markRead(CH1, { time: NOW - 10 });
    clock.advance(5000);
    await settle();
    expect(relay.frames("EVENT")).toHaveLength(0);
    relay.challenge = true;
    relay.drop();
    await settle();
    clock.advance(2000);
    await settle();
    expect((await written())?.body.contexts).toEqual({ [CH1]: NOW - 10 });
  });

  it("are neither read nor written when the signer cannot encrypt", async () => {
    const { relay, state } = await setup({ member: makeMember({ canEncrypt: false }) });
    state.markRead(CH1, { time: NOW });
    await state.flush();
    expect(state.active).toBe(false);
    expect(relay.frames("REQ")).toHaveLength(0);
    expect(relay.frames("EVENT")).toHaveLength(0);
  });
});

describe("unread counts", () => {
  const m = (createdAt: number, kind: "own" | "other" | "status", confirmed = true): LoadedMessage => ({
    createdAt,
    own: kind === "own",
    status: kind === "status",
    confirmed,
  });

  it.each<[string, number | null, LoadedMessage[], number]>([
    ["the relay's count", 5, [], 5],
    [
      "less own confirmed messages and status lines after the marker",
      5,
      [m(11, "own"), m(12, "status"), m(9, "own"), m(13, "own", false)],
      3,
    ],
    ["never below zero", 1, [m(11, "own"), m(12, "own")], 0],
    ["at least the loaded messages of others", 1, [m(11, "other"), m(12, "other"), m(13, "other", false)], 2],
    ["the loaded messages when the relay cannot count", null, [m(11, "other"), m(10, "other")], 1],
  ])("%s", (_, relayCount, loaded, expected) => {
    expect(unreadCount(relayCount, 10, loaded)).toBe(expected);
  });

  it("are counted at the relay per marked channel, 250 ms after a change", async () => {
    const { relay, clock, state, client } = await setup();
    const other = makeMember();
    for (const at of [NOW - 30, NOW - 20, NOW - 10]) relay.store(other.sign({ kind: 9, content: "m", tags: [["h", CH1]], created_at: at }));
    const counts: Map<string, number>[] = [];
    const unread = new UnreadCounts({ relay: client, readState: state, clock, loaded: () => [], onCounts: (c) => counts.push(c) });
    unread.start();
    state.markRead(CH1, { time: NOW - 25 });
    clock.advance(249);
    await settle();
    expect(counts).toHaveLength(0);
    clock.advance(1);
    await settle();
    expect(counts.map((c) => Object.fromEntries(c))).toEqual([{ [CH1]: 2 }]);
    expect(relay.frames("COUNT").at(-1)).toEqual([
      "COUNT",
      expect.stringMatching(/:unread:11111111$/),
      { kinds: [9], "#h": [CH1], since: NOW - 24 },
    ]);
    unread.stop();
  });
});
