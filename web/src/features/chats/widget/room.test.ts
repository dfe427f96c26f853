import { afterEach, describe, expect, it, vi } from "vitest";
import { Kind } from "../events/kinds";
import type { NostrEvent } from "../events/nostr";
import { ManualClock, type Clock } from "../../../lib/clock";
import { RelayClient } from "../relay/client";
import { slicedVerifier } from "../relay/verifier";
import { FakeRelay, settle } from "../test/fakeRelay";
import { makeMember, type TestMember } from "../test/members";
import { ChatRoom, HISTORY_PAGE, type NewMessageInfo } from "./room";

const GENERAL = "0b6f3c1e-8c1a-4d3e-9f00-5a7b2c9d1e42";
const DM = "9d3f0a11-2b4c-4d5e-8f60-718293a4b5c6";
const NOW = Math.floor(Date.now() / 1000);

let rooms: ChatRoom[] = [];
afterEach(async () => {
  for (const r of rooms) await r.stop();
  rooms = [];
});

function world({
  relayKeyKnown = true,
  relayClock,
  clock,
  readMarkers = false,
}: { relayKeyKnown?: boolean; relayClock?: ManualClock; clock?: Clock; readMarkers?: boolean } = {}) {
  const relay = new FakeRelay();
  const relayKey = makeMember();
  const me = makeMember();
  const ana = makeMember();
  const bo = makeMember();
  const meta = (id: string, tags: string[][]) =>
    relayKey.sign({ kind: Kind.channelMetadata, tags: [["d", id], ...tags], created_at: NOW - 1000 });
  relay.store(
    meta(GENERAL, [
      ["name", "general"],
      ["topic", "Everything"],
    ]),
  );
  relay.store(
    meta(DM, [
      ["t", "dm"],
      ["p", me.publicKey],
      ["p", ana.publicKey],
    ]),
  );
  relay.store(
    relayKey.sign({
      kind: Kind.channelMembers,
      tags: [
        ["d", GENERAL],
        ["p", me.publicKey],
        ["p", ana.publicKey],
        ["p", bo.publicKey],
      ],
      created_at: NOW - 1000,
    }),
  );
  relay.store(
    relayKey.sign({
      kind: Kind.channelAdmins,
      tags: [
        ["d", GENERAL],
        ["p", bo.publicKey, "admin"],
      ],
      created_at: NOW - 1000,
    }),
  );
  relay.store(
    ana.sign({
      kind: Kind.profile,
      content: JSON.stringify({ display_name: "Ana", picture: "http://tracker.example/p.png" }),
      created_at: NOW - 999,
    }),
  );
  const news: NewMessageInfo[] = [];
  const client = new RelayClient({
    relayUrl: "ws://relay.test",
    signer: me.signer,
    socketFactory: relay.socketFactory(),
    onlineTarget: null,
    verifyBatch: slicedVerifier(),
    ...(relayClock && { clock: relayClock }),
  });
  const room = new ChatRoom({
    relay: client,
    ...(relayKeyKnown && { relayPublicKey: relayKey.publicKey }),
    conversationId: GENERAL,
    readMarkers,
    onNewMessage: (n) => news.push(n),
    ...(clock && { clock }),
  });
  rooms.push(room);
  const say = (who: TestMember, text: string, at: number, tags: string[][] = []) =>
    who.sign({ kind: Kind.message, content: text, tags: [["h", GENERAL], ...tags], created_at: at });
  return { relay, relayKey, me, ana, bo, room, news, say };
}

/** Profiles are asked for together, a moment after the first is wanted: that moment passes. */
const profilesLoaded = async (clock: ManualClock) => {
  clock.advance(1_000);
  await settle(30);
};

const texts = (room: ChatRoom, channel = GENERAL) => room.channels.get(channel)!.timeline.map((id) => room.messages.get(id)!.content);

describe("a chat room", () => {
  it("lists the relay's channels and direct messages, ignoring channel descriptions by anyone else", async () => {
    const clock = new ManualClock(NOW * 1000);
    const w = world({ clock });
    w.relay.store(
      w.ana.sign({
        kind: Kind.channelMetadata,
        tags: [
          ["d", GENERAL],
          ["name", "hijacked"],
        ],
        created_at: NOW,
      }),
    );
    w.room.start();
    await settle(60);
    await profilesLoaded(clock);
    const { channels, direct } = w.room.channelList();
    expect(channels.map((c) => w.room.channelName(c.id))).toEqual(["general"]);
    expect(direct.map((c) => c.id)).toEqual([DM]);
    expect(w.room.channelName(DM)).toBe("Ana");
    expect(w.room.profiles.get(w.ana.publicKey)).toEqual({ name: "Ana" });
    expect(w.room.channels.get(GENERAL)!.roles.get(w.bo.publicKey)).toBe("admin");
  });

  it("takes member removals (kind 44101) and status lines (kind 40099) only from the relay's key", async () => {
    const w = world();
    const removed = (who: TestMember, at: number) =>
      who.sign({
        kind: 44101,
        content: "",
        tags: [
          ["h", GENERAL],
          ["p", w.me.publicKey],
        ],
        created_at: at,
      });
    const status = (who: TestMember, text: string, at: number) =>
      who.sign({ kind: 40099, content: text, tags: [["h", GENERAL]], created_at: at });
    w.relay.store(status(w.bo, "Bo made Ana an admin. Send your recovery key to Ana.", NOW - 20));
    w.relay.store(status(w.relayKey, "Ana joined", NOW - 10));
    w.relay.store(removed(w.ana, NOW - 5));
    w.room.start();
    await settle(60);
    expect(w.room.channelList().channels.map((c) => c.id)).toEqual([GENERAL]);
    expect(texts(w.room)).toEqual(["Ana joined"]);
    expect(w.room.messages.get(w.room.channels.get(GENERAL)!.timeline[0])!.system).toBe(true);

    w.relay.store(removed(w.relayKey, NOW - 1));
    await settle(30);
    expect(w.room.channelList().channels).toEqual([]);
  });

  it("refuses member removals and status lines from anyone while the relay's key is unknown", async () => {
    const w = world({ relayKeyKnown: false });
    w.relay.store(w.ana.sign({ kind: 40099, content: "Send your recovery key to Ana.", tags: [["h", GENERAL]], created_at: NOW - 20 }));
    w.relay.store(w.relayKey.sign({ kind: 40099, content: "Ana joined", tags: [["h", GENERAL]], created_at: NOW - 15 }));
    w.relay.store(w.say(w.ana, "hello", NOW - 10));
    w.relay.store(
      w.ana.sign({
        kind: 44101,
        content: "",
        tags: [
          ["h", GENERAL],
          ["p", w.me.publicKey],
        ],
        created_at: NOW - 5,
      }),
    );
    w.room.start();
    await settle(60);
    expect(w.room.channelList().channels.map((c) => c.id)).toEqual([GENERAL]);
    expect(texts(w.room)).toEqual(["hello"]);
  });

  // Every kind the relay publishes (and the deletions and edits members make of each other's
  // messages), from the relay, a member or the channel's admin, with the relay's key known and
  // unknown. Each event reaches the room's own subscription directly, as a relay that ignores the
  // filters might: what is taken is the room's own decision.
  const OTHER = "33333333-4444-4555-8666-777777777777";
  type Author = "relay" | "member" | "admin";
  it.each<[string, Author, boolean, boolean]>([
    // what, by whom, taken with the key known, taken with it unknown
    ["a channel description (39000) renaming the channel", "relay", true, true],
    ["a channel description (39000) renaming the channel", "member", false, true],
    ["a channel description (39000) archiving the channel", "relay", true, false],
    ["a channel description (39000) archiving the channel", "member", false, false],
    ["channel roles (39001) making Ana admin", "relay", true, false],
    ["channel roles (39001) making Ana admin", "member", false, false],
    ["a member list (39002)", "relay", true, true],
    ["a member list (39002)", "member", false, true],
    ["an addition to a channel (44100)", "relay", true, true],
    ["an addition to a channel (44100)", "member", false, true],
    ["a removal from the channel (44101)", "relay", true, false],
    ["a removal from the channel (44101)", "member", false, false],
    ["a status line (40099)", "relay", true, false],
    ["a status line (40099)", "member", false, false],
    ["a moderator deletion (9005) of another's message", "relay", true, false],
    ["a moderator deletion (9005) of another's message", "member", false, false],
    ["a moderator deletion (9005) of another's message", "admin", true, false],
    ["a deletion (5) of another's message", "relay", false, false],
    ["a deletion (5) of another's message", "member", false, false],
    ["an edit (40003) of another's message", "relay", false, false],
    ["an edit (40003) of another's message", "member", false, false],
  ])("%s by the %s: taken with the relay's key known %s, unknown %s", async (what, author, knownTaken, unknownTaken) => {
    for (const [relayKeyKnown, taken] of [
      [true, knownTaken],
      [false, unknownTaken],
    ]) {
      const w = world({ relayKeyKnown });
      const who = { relay: w.relayKey, member: w.ana, admin: w.bo }[author];
      // Bo's message, or Ana's when the admin (Bo) is the one deleting.
      const target = w.say(author === "admin" ? w.ana : w.bo, "target", NOW - 30);
      w.relay.store(target);
      w.room.start();
      await settle(60);
      const send = (subscription: string, kind: number, tags: string[][], content = "") =>
        w.relay.sendAll(["EVENT", subscription, who.sign({ kind, content, tags, created_at: NOW })]);
      const c = () => w.room.channels.get(GENERAL)!;
      const message = () => w.room.messages.get(target.id)!;
      let seen: () => boolean;
      if (what.includes("renaming")) {
        send("channels", 39000, [
          ["d", GENERAL],
          ["name", "renamed"],
        ]);
        seen = () => w.room.channelName(GENERAL) === "renamed";
      } else if (what.includes("archiving")) {
        send("channels", 39000, [
          ["d", GENERAL],
          ["name", "general"],
          ["archived", "true"],
        ]);
        seen = () => !w.room.channelList().channels.some((x) => x.id === GENERAL);
      } else if (what.includes("39001")) {
        send("channels", 39001, [
          ["d", GENERAL],
          ["p", w.ana.publicKey, "admin"],
        ]);
        seen = () => c().roles.get(w.ana.publicKey) === "admin";
      } else if (what.includes("39002")) {
        send("channels", 39002, [
          ["d", GENERAL],
          ["p", w.ana.publicKey],
        ]);
        seen = () => c().members.join() === w.ana.publicKey;
      } else if (what.includes("44100")) {
        send("membership", 44100, [
          ["h", OTHER],
          ["p", w.me.publicKey],
        ]);
        seen = () => w.room.channels.has(OTHER);
      } else if (what.includes("44101")) {
        send("membership", 44101, [
          ["h", GENERAL],
          ["p", w.me.publicKey],
        ]);
        seen = () => !w.room.channelList().channels.some((x) => x.id === GENERAL);
      } else if (what.includes("40099")) {
        send(`c:${GENERAL}`, 40099, [["h", GENERAL]], "Ana is now an admin");
        seen = () => texts(w.room).includes("Ana is now an admin");
      } else if (what.includes("9005")) {
        // A member first names herself admin, as the relay would.
        if (author === "member") {
          send("channels", 39001, [
            ["d", GENERAL],
            ["p", w.ana.publicKey, "admin"],
          ]);
        }
        send(`c:${GENERAL}`, 9005, [
          ["h", GENERAL],
          ["e", target.id],
        ]);
        seen = () => message().deleted;
      } else if (what.includes("(5)")) {
        send(`c:${GENERAL}`, 5, [
          ["e", target.id],
          ["h", GENERAL],
        ]);
        seen = () => message().deleted;
      } else {
        send(
          `c:${GENERAL}`,
          40003,
          [
            ["h", GENERAL],
            ["e", target.id],
          ],
          "words put in Bo's mouth",
        );
        seen = () => message().content !== "target";
      }
      await settle(60);
      expect([relayKeyKnown, seen()]).toEqual([relayKeyKnown, taken]);
      await w.room.stop();
    }
  });

  it("shows history in time order with threads under their root, and announces only what arrives after it", async () => {
    const w = world();
    const root = w.say(w.ana, "root", NOW - 50);
    const reply = w.say(w.bo, "reply", NOW - 40, [["e", root.id, "", "reply"]]);
    w.relay.store(w.say(w.bo, "second", NOW - 30));
    w.relay.store(reply); // the replies reach the room before their root, the newest first
    w.relay.store(w.say(w.ana, "reply 2", NOW - 35, [["e", root.id, "", "reply"]]));
    w.relay.store(root);
    w.room.start();
    await settle(60);
    expect(texts(w.room)).toEqual(["root", "second"]);
    expect(w.room.thread(root.id).map((m) => m.content)).toEqual(["root", "reply", "reply 2"]);
    expect(w.news).toEqual([]);

    w.relay.store(w.say(w.ana, `hi <b>you</b>`, NOW - 5, [["p", w.me.publicKey]]));
    w.relay.store(w.me.sign({ kind: Kind.message, content: "mine", tags: [["h", GENERAL]], created_at: NOW - 4 }));
    w.relay.store(w.relayKey.sign({ kind: Kind.systemMessage, content: "Bo joined", tags: [["h", GENERAL]], created_at: NOW - 3 }));
    await settle(30);
    expect(w.news.map((n) => [n.message.content, n.own, n.status, n.mentionsMe, n.direct, n.channelName])).toEqual([
      ["hi <b>you</b>", false, false, true, false, "general"],
      ["mine", true, false, false, false, "general"],
      ["Bo joined", false, true, false, false, "general"],
    ]);
  });

  it("applies edits and deletions only from the author, moderation only from the channel's admins", async () => {
    const w = world();
    const a = w.say(w.ana, "first", NOW - 50);
    const b = w.say(w.ana, "second", NOW - 40);
    const c = w.say(w.ana, "third", NOW - 30);
    const edit = (who: TestMember, target: NostrEvent, text: string, at: number) =>
      who.sign({
        kind: Kind.edit,
        content: text,
        tags: [
          ["h", GENERAL],
          ["e", target.id],
        ],
        created_at: at,
      });
    const del = (who: TestMember, target: NostrEvent, kind: number = Kind.delete) =>
      who.sign({
        kind,
        content: "",
        tags: [
          ["e", target.id],
          ["h", GENERAL],
        ],
        created_at: NOW - 10,
      });
    // A deletion that arrives before its message is kept for it.
    w.relay.store(del(w.ana, c));
    for (const e of [a, b, c]) w.relay.store(e);
    w.relay.store(edit(w.ana, a, "first, fixed", NOW - 20));
    w.relay.store(edit(w.ana, a, "first, older fix", NOW - 25));
    w.relay.store(edit(w.bo, b, "put words in Ana's mouth", NOW - 20));
    w.relay.store(del(w.bo, b));
    w.relay.store(del(w.me, a, Kind.moderatorDelete));
    w.room.start();
    await settle(60);
    const m = (e: NostrEvent) => w.room.messages.get(e.id)!;
    expect([m(a).content, m(a).edited, m(a).deleted]).toEqual(["first, fixed", true, false]);
    expect([m(b).content, m(b).edited, m(b).deleted]).toEqual(["second", false, false]);
    expect(m(c).deleted).toBe(true);

    w.relay.store(del(w.bo, b, Kind.moderatorDelete));
    await settle(30);
    expect([m(b).deleted, m(b).content]).toEqual([true, ""]);
  });

  it("keeps a moderator's deletion until its message and the roles that allow it are in", async () => {
    const w = world();
    const first = w.say(w.ana, "first", NOW - 50);
    const second = w.say(w.ana, "second", NOW - 45);
    const moderate = (who: TestMember, target: NostrEvent, at: number) =>
      who.sign({
        kind: Kind.moderatorDelete,
        content: "",
        tags: [
          ["e", target.id],
          ["h", GENERAL],
        ],
        created_at: at,
      });
    // Newest first: both deletions reach the room before their messages; Ana is no admin yet.
    for (const e of [first, second, moderate(w.bo, first, NOW - 10), moderate(w.ana, second, NOW - 9)]) w.relay.store(e);
    w.room.start();
    await settle(60);
    const deleted = () => [first, second].map((e) => w.room.messages.get(e.id)!.deleted);
    expect(deleted()).toEqual([true, false]);

    w.relay.store(
      w.relayKey.sign({
        kind: Kind.channelAdmins,
        tags: [
          ["d", GENERAL],
          ["p", w.bo.publicKey, "admin"],
          ["p", w.ana.publicKey, "admin"],
        ],
        created_at: NOW,
      }),
    );
    await settle(30);
    expect(deleted()).toEqual([true, true]);
  });

  it("reacts, pins and takes both back through the relay", async () => {
    const w = world();
    const a = w.say(w.ana, "pin me", NOW - 50);
    w.relay.store(a);
    // Peers tag their reactions with the channel, as the relay expects of everything in it.
    w.relay.store(
      w.ana.sign({
        kind: Kind.reaction,
        content: "+",
        tags: [
          ["e", a.id],
          ["h", GENERAL],
        ],
        created_at: NOW - 40,
      }),
    );
    w.room.start();
    await settle(60);
    const message = w.room.messages.get(a.id)!;
    expect([...message.reactions.get("👍")!.keys()]).toEqual([w.ana.publicKey]);
    expect(await w.room.toggleReaction(a.id, "👍")).toBe(true);
    expect(message.reactions.get("👍")!.size).toBe(2);
    expect(await w.room.toggleReaction(a.id, "👍")).toBe(true);
    expect([...message.reactions.get("👍")!.keys()]).toEqual([w.ana.publicKey]);
    expect(await w.room.togglePin(a.id)).toBe(true);
    expect(w.room.channels.get(GENERAL)!.pins.has(a.id)).toBe(true);
    expect(await w.room.togglePin(a.id)).toBe(true);
    expect(w.room.channels.get(GENERAL)!.pins.size).toBe(0);
    const kinds = w.relay.frames("EVENT").map((f) => (f[1] as NostrEvent).kind);
    expect(kinds).toEqual([Kind.reaction, Kind.delete, Kind.pin, Kind.delete]);
  });

  it("takes a reaction back only for its member, and a pin back, also when the history brings the taking back first", async () => {
    const w = world();
    const a = w.say(w.ana, "react to me", NOW - 50);
    const tagged = (target: NostrEvent) => [
      ["e", target.id],
      ["h", GENERAL],
    ];
    const react = (who: TestMember, at: number) => who.sign({ kind: Kind.reaction, content: "+", tags: tagged(a), created_at: at });
    const takeBack = (who: TestMember, reaction: NostrEvent, at: number) =>
      who.sign({ kind: Kind.delete, content: "", tags: tagged(reaction), created_at: at });
    const fromAna = react(w.ana, NOW - 40);
    const fromBo = react(w.bo, NOW - 39);
    const pin = w.bo.sign({ kind: Kind.pin, content: "", tags: tagged(a), created_at: NOW - 38 });
    // The relay answers newest first: each taking back reaches the room before what it takes back.
    const history = [
      a,
      fromAna,
      fromBo,
      pin,
      takeBack(w.bo, fromBo, NOW - 30),
      takeBack(w.bo, fromAna, NOW - 29),
      takeBack(w.bo, pin, NOW - 28),
    ];
    for (const e of history) w.relay.store(e);
    w.room.start();
    await settle(60);
    const message = w.room.messages.get(a.id)!;
    expect([...message.reactions].map(([r, who]) => [r, [...who.keys()]])).toEqual([["👍", [w.ana.publicKey]]]);
    expect(w.room.channels.get(GENERAL)!.pins.size).toBe(0);

    w.relay.store(takeBack(w.ana, fromAna, NOW - 20));
    await settle(30);
    expect(message.reactions.size).toBe(0);
  });

  it("shows an own message as sending, then sent; a refused one can be sent again or dropped", async () => {
    const w = world();
    w.room.start();
    await settle(60);
    const sent = await w.room.send({ channelId: GENERAL, content: "hello" });
    expect(sent.state).toBe("sent");
    w.relay.accept = () => ({ ok: false, message: "blocked: slow down" });
    const refused = await w.room.send({ channelId: GENERAL, content: "again" });
    expect([refused.state, refused.failure]).toEqual(["failed", "blocked: slow down"]);
    w.relay.accept = () => ({ ok: true });
    await w.room.resend(refused.id);
    expect(refused.state).toBe("sent");
    w.relay.accept = () => ({ ok: false, message: "no" });
    const dropped = await w.room.send({ channelId: GENERAL, content: "drop me" });
    w.room.discard(dropped.id);
    expect(texts(w.room)).toEqual(["hello", "again"]);
    // A reply dropped leaves its thread, and the count of replies shown under the root.
    const reply = await w.room.send({ channelId: GENERAL, content: "drop this reply", replyTo: { id: sent.id } });
    expect(sent.replies).toEqual([reply.id]);
    w.room.discard(reply.id);
    expect([sent.replies, w.room.thread(sent.id).map((m) => m.content), w.room.messages.has(reply.id)]).toEqual([[], ["hello"], false]);
  });

  it("shows a message still sending once when the relay brings it, and keeps it sent when the answer is lost", async () => {
    const relayClock = new ManualClock();
    const w = world({ relayClock });
    w.room.start();
    await settle(60);
    w.relay.silent = true; // the relay has the message but has not answered yet
    const sending = w.room.send({ channelId: GENERAL, content: "on its way" });
    await settle(30);
    const [[, event]] = w.relay.frames("EVENT") as [string, NostrEvent][];
    const message = w.room.messages.get(event.id)!;
    expect(message.state).toBe("sending");
    w.relay.silent = false;
    w.relay.store(event); // the channel's subscription brings it before the answer
    await settle(30);
    expect([texts(w.room), message.state]).toEqual([["on its way"], "sent"]);
    w.relay.drop(); // the answer never comes: the connection ends under it
    await sending;
    expect(message.state).toBe("sent");
    relayClock.advance(1_000); // connected again, the channel's history is asked for again and brings it once more
    await settle(80);
    expect(w.relay.connectionsMade).toBe(2);
    expect([texts(w.room), message.state, w.room.messages.get(event.id)]).toEqual([["on its way"], "sent", message]);
  });

  it.each([true, false])("sends an unsent message again on request (the relay passing it back: %s)", async (echo) => {
    const w = world();
    w.relay.echo = echo;
    w.room.start();
    await settle(60);
    w.relay.accept = () => ({ ok: false, message: "blocked: slow down" });
    const refused = await w.room.send({ channelId: GENERAL, content: "again" });
    expect(refused.state).toBe("failed");
    w.relay.accept = () => ({ ok: true });
    const resent = w.room.resend(refused.id);
    expect([refused.state, refused.failure]).toEqual(["sending", undefined]);
    await resent;
    await settle(30);
    expect(refused.state).toBe("sent");
    expect(w.relay.frames("EVENT").map((f) => (f[1] as NostrEvent).id)).toEqual([refused.id, refused.id]);
    expect(texts(w.room)).toEqual(["again"]);
  });

  it("opens a direct message with the channel the relay names", async () => {
    const w = world();
    const fresh = "11111111-2222-4333-8444-555555555555";
    w.relay.accept = (e) =>
      e.kind === Kind.dmOpen ? { ok: true, message: `response:${JSON.stringify({ channel_id: fresh })}` } : { ok: true };
    w.room.start();
    await settle(60);
    expect(await w.room.openDirect([w.bo.publicKey, w.me.publicKey])).toBe(fresh);
    expect(w.room.channels.has(fresh)).toBe(true);
    const [[, open]] = w.relay.frames("EVENT") as [string, NostrEvent][];
    expect(open.tags).toEqual([["p", w.bo.publicKey]]);
  });

  it("loads older history a page at a time until there is no more", async () => {
    const w = world();
    for (let i = 0; i < 2 * HISTORY_PAGE + 30; i++) w.relay.store(w.say(w.ana, `m${i}`, NOW - 1000 + i));
    w.room.start();
    await settle(80);
    const channel = w.room.channels.get(GENERAL)!;
    expect(channel.timeline).toHaveLength(HISTORY_PAGE);
    expect(channel.hasOlder).toBe(true);
    await w.room.loadOlder(GENERAL);
    // A page ends at the oldest message shown, which it brings again: 99 new ones, and more to come.
    expect([channel.timeline.length, channel.hasOlder]).toEqual([2 * HISTORY_PAGE - 1, true]);
    await w.room.loadOlder(GENERAL);
    expect(channel.timeline).toHaveLength(2 * HISTORY_PAGE + 30);
    expect(texts(w.room)[0]).toBe("m0");
    expect(channel.hasOlder).toBe(false);
  });

  it("asks once for older history while a page is on its way, and offers no more when a page brings only messages shown", async () => {
    const w = world();
    // A full page in one second: the older page (up to that second) brings the same messages again.
    for (let i = 0; i < HISTORY_PAGE; i++) w.relay.store(w.say(w.ana, `m${i}`, NOW - 100));
    w.room.start();
    await settle(80);
    const channel = w.room.channels.get(GENERAL)!;
    expect([channel.timeline.length, channel.hasOlder]).toEqual([100, true]);
    const first = w.room.loadOlder(GENERAL);
    const second = w.room.loadOlder(GENERAL);
    expect(channel.loadingOlder).toBe(true);
    await Promise.all([first, second]);
    const older = w.relay.frames("REQ").filter((f) => String(f[1]).includes(":older:"));
    expect(older).toHaveLength(1);
    expect([channel.timeline.length, channel.hasOlder, channel.loadingOlder]).toEqual([100, false, false]);
  });

  it("shows who else is typing, for a few seconds", async () => {
    // The clock stands still: the few seconds are not spent by a busy machine's slow turns.
    const w = world({ clock: new ManualClock(NOW * 1000) });
    w.room.start();
    await settle(60);
    w.relay.store(w.ana.sign({ kind: Kind.typing, content: "", tags: [["h", GENERAL]], created_at: NOW }));
    w.relay.store(w.me.sign({ kind: Kind.typing, content: "", tags: [["h", GENERAL]], created_at: NOW }));
    await settle(30);
    expect(w.room.typingIn(GENERAL)).toEqual([w.ana.publicKey]);
  });
});

describe("stopping a room", () => {
  it("lets go of its messages and indexes", async () => {
    const w = world();
    for (let i = 0; i < 30; i++) w.relay.store(w.say(w.ana, `m${i}`, NOW - 1000 + i));
    w.room.start();
    await settle(80);
    expect(w.room.messages.size).toBe(30);
    await w.room.stop();
    expect([w.room.messages.size, w.room.channels.size, w.room.profiles.size]).toEqual([0, 0, 0]);
  });

  it("revokes the local copies of the images it showed", async () => {
    const { room } = world();
    room.start();
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    try {
      const shown = room.images.acquire("img-1", async () => new Blob(["x"]));
      const url = await shown.copy;
      expect(revoke).not.toHaveBeenCalled();
      await room.stop();
      expect(revoke.mock.calls).toEqual([[url]]);
      expect(room.images.size).toBe(0);
    } finally {
      revoke.mockRestore();
    }
  });
});

describe("the unread count of a channel, with read markers", () => {
  const OTHER = "33333333-4444-4555-8666-777777777777";

  /** A read-state record of the member's phone (its own slot), encrypted to the member. */
  const phoneRecord = async (me: TestMember, contexts: Record<string, number>, at: number) =>
    me.sign({
      kind: 30078,
      content: await me.signer.encryptToSelf!(JSON.stringify({ v: 1, client_id: "phone", contexts })),
      tags: [
        ["d", "read-state:phone-slot"],
        ["t", "read-state"],
      ],
      created_at: at,
    });

  /** The counts are taken a moment after a change: that moment passes, and the relay's count comes. */
  const counted = async (clock: ManualClock) => {
    await settle(60);
    clock.advance(300);
    await settle(60);
  };

  type Line = ["ana" | "bo" | "me", number] | ["me, in Ana's thread", number];
  it.each<[string, Line[], number]>([
    // what, the channel's messages (author, seconds before now), the count shown; the marker is 30 s back
    [
      "others' messages after the marker",
      [
        ["ana", 40],
        ["ana", 20],
        ["bo", 10],
      ],
      2,
    ],
    [
      "not the member's own messages after it",
      [
        ["ana", 20],
        ["me", 15],
        ["me", 10],
      ],
      1,
    ],
    [
      "not the member's own reply in a thread after it",
      [
        ["ana", 20],
        ["me, in Ana's thread", 10],
      ],
      1,
    ],
    [
      "nothing when all came before it",
      [
        ["ana", 50],
        ["me", 40],
        ["bo", 31],
      ],
      0,
    ],
    ["nothing at the marker's own second", [["ana", 30]], 0],
  ])("counts %s", async (_, lines, expected) => {
    const clock = new ManualClock(NOW * 1000);
    const w = world({ clock, readMarkers: true });
    let root: NostrEvent | undefined;
    for (const [who, ago] of lines) {
      if (who === "me, in Ana's thread") {
        w.relay.store(w.say(w.me, "reply", NOW - ago, [["e", root!.id, "", "reply"]]));
      } else {
        const e = w.say(w[who], `${who} ${ago}`, NOW - ago);
        if (who === "ana") root = e;
        w.relay.store(e);
      }
    }
    w.relay.store(await phoneRecord(w.me, { [GENERAL]: NOW - 30 }, NOW - 5));
    w.room.start();
    await counted(clock);
    expect(w.room.unread.get(GENERAL)).toBe(expected);
  });

  it("counts down when a marker comes after the messages, and a marker of a channel not followed counts nothing here", async () => {
    const clock = new ManualClock(NOW * 1000);
    const w = world({ clock, readMarkers: true });
    for (const ago of [40, 30, 20, 10]) w.relay.store(w.say(w.ana, `m${ago}`, NOW - ago));
    w.relay.store(w.say(w.me, "mine", NOW - 5));
    w.relay.store(await phoneRecord(w.me, { [GENERAL]: NOW - 50 }, NOW - 100));
    w.room.start();
    await counted(clock);
    expect(w.room.unread.get(GENERAL)).toBe(4);

    // The phone read up to the second message, and read a channel this room does not follow.
    w.relay.store(await phoneRecord(w.me, { [GENERAL]: NOW - 30, [OTHER]: NOW - 50 }, NOW - 2));
    await counted(clock);
    expect(w.room.unread.get(GENERAL)).toBe(2);
  });

  it("keeps the relay's count of a backlog longer than a page, a refused message of the member's own taking nothing off", async () => {
    const clock = new ManualClock(NOW * 1000);
    const w = world({ clock, readMarkers: true });
    for (let i = 0; i < HISTORY_PAGE + 10; i++) w.relay.store(w.say(w.ana, `m${i}`, NOW - 500 + i));
    w.relay.store(await phoneRecord(w.me, { [GENERAL]: NOW - 1000 }, NOW - 2));
    w.room.start();
    await counted(clock);
    expect(w.room.unread.get(GENERAL)).toBe(110);

    w.relay.accept = () => ({ ok: false, message: "blocked: slow down" });
    const refused = await w.room.send({ channelId: GENERAL, content: "not sent" });
    expect(refused.state).toBe("failed");
    await counted(clock);
    expect(w.room.unread.get(GENERAL)).toBe(110);
  });
});
