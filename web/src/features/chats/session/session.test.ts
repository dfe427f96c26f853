// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ManualClock } from "../../../lib/clock";
import { storage } from "../../../lib/storage";
import type { WsMessage } from "../../../native/contract";
import type { PluginSocket } from "../../../native/websocket";
import { pluginSocketFactory } from "../relay/pluginSocket";
import { FakeRelay, settle } from "../test/fakeRelay";
import { FakeNativeChats } from "../test/fakeNative";
import { AppChats } from "./appChats";
// What an open loads on first use, loaded here so the tests' steps do not wait for the loading.
import "../relay/client";
import "./signer";
import { AppChatList, CHAT_LIST_KEY, holdKeepAlive } from "./chatList";
import { failureCode, type ConnectionDeps } from "./connection";
import { findMember, readOpened } from "./opened";
import { loadCommands, MemberWorkflows, readCommands } from "./memberClient";
import { matchingCommands } from "../widget/useComposer";
import { nativeSigner } from "./signer";
import { AccountTokenSource, ChatAuthError, MemberTokenSource, type ChatTokenSource } from "./tokens";

const later = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => localStorage.clear());

describe("the chat list", () => {
  it.each([
    [undefined, 5],
    [0, 5],
    ["7", 5],
    [Number.NaN, 5],
    [2.6, 3],
    [2.4, 2],
    [-3, 1],
    [50, 20],
    [20, 20],
    [1, 1],
  ])("keeps %s chats connected as %i", (value, kept) => {
    expect(holdKeepAlive(value)).toBe(kept);
  });

  it.each([
    ["missing", null],
    ["not JSON", "{nope"],
    ["not an object", "[1,2]"],
    ["apps not a list", '{"apps":5,"keepAlive":3}'],
  ])("reads an empty list when the stored value is %s", (_, raw) => {
    if (raw !== null) localStorage.setItem(CHAT_LIST_KEY, raw);
    const list = new AppChatList(new ManualClock());
    expect(list.get().apps).toEqual([]);
    expect(list.get().keepAlive).toBe(raw?.includes('"keepAlive":3') ? 3 : 5);
  });

  it("adds once per client key, keeps order, moves within the ends and survives a new page", () => {
    const clock = new ManualClock(1000);
    const list = new AppChatList(clock);
    const a = list.add({ clientKey: "k-a", name: "A", chatUrl: "https://a.example", logoUrl: null });
    clock.advance(5);
    list.add({ clientKey: "k-b", name: "B", chatUrl: "https://b.example", identityAppUuid: "app-b" });
    expect(a).toEqual({
      clientKey: "k-a",
      name: "A",
      chatUrl: "https://a.example",
      id: "k-a",
      enabled: true,
      notify: "mentions",
      lastUsed: 1000,
      addedAt: 1000,
    });
    expect(list.add({ clientKey: "k-a", name: "Other", chatUrl: "x" })).toBe(list.find("k-a"));
    list.move("k-a", -1);
    list.move("k-b", 1);
    expect(list.get().apps.map((x) => x.id)).toEqual(["k-a", "k-b"]);
    list.move("k-a", 1);
    expect(list.get().apps.map((x) => x.id)).toEqual(["k-b", "k-a"]);
    list.setKeepAlive(40);
    const again = new AppChatList(clock, undefined);
    expect(again.get().apps.map((x) => [x.id, x.identityAppUuid])).toEqual([
      ["k-b", "app-b"],
      ["k-a", undefined],
    ]);
    expect(again.get().keepAlive).toBe(20);
    expect(Object.keys(JSON.parse(storage.get(CHAT_LIST_KEY)!).apps[0])).toEqual([
      "clientKey",
      "name",
      "chatUrl",
      "identityAppUuid",
      "id",
      "enabled",
      "notify",
      "lastUsed",
      "addedAt",
    ]);
  });

  it("tells its listeners of every change", () => {
    const list = new AppChatList(new ManualClock());
    let heard = 0;
    list.subscribe(() => heard++);
    list.add({ clientKey: "k", name: "K", chatUrl: "" });
    list.update("k", { notify: "off" });
    list.touch("k");
    list.remove("k");
    expect(heard).toBe(4);
  });
});

describe("member tokens", () => {
  function source(answers: (() => Response)[], clock = new ManualClock()) {
    const seen: { url: string; auth: string; body: string }[] = [];
    const forced: boolean[] = [];
    const tokens = new MemberTokenSource("k-app", {
      clock,
      workflowApi: () => "https://wf.example",
      accessToken: async (force) => {
        forced.push(force === true);
        return force ? "fresh" : "stale";
      },
      messageFor: (code) => `message for ${code}`,
      fetch: async (url, init) => {
        seen.push({ url, auth: new Headers(init.headers).get("Authorization") ?? "", body: String(init.body) });
        await later();
        const next = answers.shift();
        if (!next) throw new Error("no more answers");
        return next();
      },
    });
    return { tokens, seen, forced, clock };
  }
  const json = (status: number, body: unknown) => () => new Response(JSON.stringify(body), { status });

  it("fetches once for callers at the same time and keeps the token while more than a minute is left", async () => {
    const { tokens, seen, clock } = source([json(200, { token: "t1", expires_in: 120 }), json(200, { access_token: "t2" })]);
    expect(await Promise.all([tokens.token(), tokens.token()])).toEqual(["t1", "t1"]);
    expect(seen).toEqual([
      { url: "https://wf.example/api/auth/end-user/member-token", auth: "Bearer stale", body: '{"client_key":"k-app"}' },
    ]);
    clock.advance(59_999);
    expect(await tokens.token()).toBe("t1");
    clock.advance(1);
    expect(await tokens.token()).toBe("t2");
    // 900 s when the answer gives no lifetime.
    clock.advance(900_000 - 60_001);
    expect(await tokens.token()).toBe("t2");
    expect(seen).toHaveLength(2);
  });

  it("asks again with a refreshed sign-in after a 401, and fetches anew when forced or cleared", async () => {
    const { tokens, forced } = source([json(401, {}), json(200, { token: "a" }), json(200, { token: "b" }), json(200, { token: "c" })]);
    expect(await tokens.token()).toBe("a");
    expect(forced).toEqual([false, true]);
    expect(await tokens.token(true)).toBe("b");
    tokens.clear();
    expect(await tokens.token()).toBe("c");
  });

  it("keeps a token fetched before a clear out of the cache, and fetches anew for the next caller", async () => {
    const answers = () => [json(200, { token: "before sign-out", expires_in: 900 }), json(200, { token: "after" })];
    const one = source(answers());
    const inFlight = one.tokens.token();
    one.tokens.clear();
    expect(await inFlight).toBe("before sign-out");
    expect(await one.tokens.token()).toBe("after");
    expect(one.seen).toHaveLength(2);

    // A caller right after the clear does not join the fetch begun before it.
    const two = source(answers());
    void two.tokens.token();
    two.tokens.clear();
    expect(await two.tokens.token()).toBe("after");
  });

  it.each([
    [403, { code: "MEMBER_SEAT_NOT_ASSUMED", error: "x" }, "MEMBER_SEAT_NOT_ASSUMED"],
    [403, { error: "ORG_NOT_SUBSCRIBED" }, "ORG_NOT_SUBSCRIBED"],
    [500, "not json", "HTTP_500"],
    [200, { expires_in: 30 }, "no_token"],
  ])("answer %i %j fails with %s", async (status, body, code) => {
    const { tokens } = source([() => new Response(typeof body === "string" ? body : JSON.stringify(body), { status })]);
    await expect(tokens.token()).rejects.toMatchObject({ code, message: `message for ${code}` });
  });

  it("without a platform sign-in every open fails with the account code", async () => {
    const tokens = new AccountTokenSource((code) => code);
    await expect(tokens.token()).rejects.toEqual(new ChatAuthError("account_signin_unavailable", "account_signin_unavailable"));
  });
});

describe("the native signer", () => {
  it("checks what the native side signed against the event computed here", async () => {
    const native = new FakeNativeChats();
    const signer = nativeSigner("c1", ` ${native.member.publicKey.toUpperCase()} `, native);
    const event = await signer.sign({ kind: 9, content: "hi", tags: [["h", "x"]], created_at: 1_700_000_000 });
    expect(event.pubkey).toBe(native.member.publicKey);
    expect(native.calls[0]).toEqual({
      command: "sign",
      connection: "c1",
      args: { kind: 9, content: "hi", tags: [["h", "x"]], created_at: 1_700_000_000 },
    });

    native.tamper = (e) => e.sig.toUpperCase();
    await expect(signer.sign({ kind: 1, content: "", tags: [], created_at: 1 })).resolves.toMatchObject({ kind: 1 });
  });

  it.each([
    ["another id", (e: { id: string }) => ({ ...e, id: "0".repeat(64) })],
    ["another author", (e: { pubkey: string }) => ({ ...e, pubkey: "1".repeat(64) })],
    ["a signature over something else", (e: { sig: string }) => ({ ...e, sig: "ab".repeat(64) })],
    ["a signature that is no signature", (e: object) => ({ ...e, sig: "zz" })],
    ["an answer without a signature", (e: object) => ({ ...e, sig: undefined })],
    ["a signature that is not text", (e: object) => ({ ...e, sig: 7 })],
    ["no answer at all", () => null],
  ])("refuses %s with remote_signature_invalid", async (_, change) => {
    const native = new FakeNativeChats();
    native.tamper = change as never;
    const signer = nativeSigner("c1", native.member.publicKey, native);
    await expect(signer.sign({ kind: 9, content: "hi", tags: [], created_at: 5 })).rejects.toThrow("remote_signature_invalid");
  });

  it("refuses a public key that is not 64 hex", () => {
    expect(() => nativeSigner("c1", "abc", new FakeNativeChats())).toThrow("public_key_invalid");
  });
});

describe("the plugin socket", () => {
  function plugin(options: { failConnect?: boolean; failSend?: boolean } = {}) {
    const sent: string[] = [];
    const connects: { url: string; headers: [string, string][] }[] = [];
    let agentAsked = 0;
    let deliver: (m: WsMessage) => void = () => {};
    let finishConnect: () => void = () => {};
    let closedNative = 0;
    const factory = pluginSocketFactory({
      userAgent: async () => {
        agentAsked++;
        return "MerovantVistrel/0.1.69 (desktop)";
      },
      connect: (url, onMessage, headers) => {
        connects.push({ url, headers });
        deliver = onMessage;
        return new Promise<PluginSocket>((resolve, reject) => {
          finishConnect = () =>
            options.failConnect
              ? reject(new Error("refused"))
              : resolve({
                  id: 7,
                  send: async (m) => {
                    if (options.failSend) throw new Error("gone");
                    sent.push(typeof m === "string" ? m : m.type === "Text" ? m.data : m.type);
                  },
                  close: async () => void closedNative++,
                });
        });
      },
    });
    return {
      factory,
      sent,
      connects,
      deliver: (m: WsMessage) => deliver(m),
      connect: () => finishConnect(),
      agentAsked: () => agentAsked,
      closedNative: () => closedNative,
    };
  }

  it("sends what was written while connecting, in order, once connected, with the user agent as its one header", async () => {
    const p = plugin();
    const socket = p.factory("wss://relay.test");
    const events: string[] = [];
    socket.onopen = () => events.push("open");
    socket.onmessage = (e) => events.push(`message ${e.data}`);
    socket.send("one");
    socket.send("two");
    await later();
    expect(socket.readyState).toBe(0);
    p.connect();
    await later();
    expect(socket.readyState).toBe(1);
    socket.send("three");
    await later();
    expect(p.sent).toEqual(["one", "two", "three"]);
    expect(p.connects).toEqual([{ url: "wss://relay.test", headers: [["User-Agent", "MerovantVistrel/0.1.69 (desktop)"]] }]);
    p.deliver({ type: "Text", data: '["EOSE","x"]' });
    p.deliver({ type: "Close", data: { code: 1006, reason: "the connection stopped answering" } });
    p.deliver({ type: "Text", data: "late" });
    expect(events).toEqual(["open", 'message ["EOSE","x"]']);
    expect(socket.readyState).toBe(3);
    p.factory("wss://relay.test");
    await later();
    expect(p.agentAsked()).toBe(1);
  });

  it.each([
    ["a failed connect", { failConnect: true }, false],
    ["a failed send", { failSend: true }, true],
  ])("%s raises an error and closes", async (_, options, sendFirst) => {
    const p = plugin(options);
    const socket = p.factory("wss://relay.test");
    const events: string[] = [];
    socket.onerror = () => events.push("error");
    socket.onclose = () => events.push("close");
    await later();
    p.connect();
    await later();
    if (sendFirst) {
      socket.send("x");
      await later();
    }
    expect(events).toEqual(["error", "close"]);
    expect(socket.readyState).toBe(3);
  });

  it("lets go of a connection that arrives after the socket was closed", async () => {
    const p = plugin();
    const socket = p.factory("wss://relay.test");
    let closes = 0;
    socket.onclose = () => closes++;
    await later();
    socket.close();
    socket.close();
    p.connect();
    await later();
    expect(closes).toBe(1);
    expect(p.closedNative()).toBe(1);
    // Closed before the plugin was even asked: it never is.
    const early = p.factory("wss://relay.test");
    early.close();
    await later();
    expect(p.connects).toHaveLength(1);
  });
});

describe("reading the open answer", () => {
  it.each([
    ["own member first", { a: { x: 1 }, x: 2 }, 2],
    ["depth first in order", { a: { b: { x: 1 } }, c: { x: 2 } }, 1],
    ["through arrays", { list: [{}, { x: "in array" }] }, "in array"],
    ["skipping null and empty", { x: null, a: { x: "" }, b: { x: 0 } }, 0],
    ["down to four levels", { a: { b: { c: { d: { x: 4 } } } } }, 4],
    ["not five", { a: { b: { c: { d: { e: { x: 5 } } } } } }, undefined],
  ])("finds a member %s", (_, value, found) => {
    expect(findMember(value, "x")).toEqual(found);
  });

  it("takes the relay, its key, the audience and the conversation from wherever the workflow left them", () => {
    const key = "AB".repeat(32);
    const opened = readOpened({
      public_key: " " + "c".repeat(64) + " ",
      bootstrap: { relay_url: "wss://bootstrap.example" },
      state_data: {
        result: { relay_public_key: ` ${key} `, audience: "customers", relay_url: "wss://state.example" },
        conversation: { channel_id: "c-1", name: "  Support  ", visibility: "dm" },
        channels: { whatsapp: { bound: true } },
      },
    });
    expect(opened).toEqual({
      publicKey: "c".repeat(64),
      relayUrl: "wss://state.example",
      bootstrap: { relay_url: "wss://bootstrap.example" },
      relayPublicKey: key.toLowerCase(),
      audience: "customers",
      conversationId: "c-1",
      conversation: { id: "c-1", name: "Support", visibility: "dm" },
      whatsappBound: true,
    });
  });

  it.each([
    [{ conversation_id: " room:42 " }, "room:42"],
    [{ conversation_id: "bad id!", conversation: { channel_id: "fallback" } }, "fallback"],
    [{ conversation: { channel_id: "x", archived_at: "2024" } }, undefined],
    [{ audience: "everyone", relay_public_key: "abc" }, undefined],
  ])("reads %j as conversation %s", (state, id) => {
    const opened = readOpened({ public_key: "c".repeat(64), bootstrap: {}, state_data: state });
    expect(opened.conversationId).toBe(id);
    expect(opened.relayUrl).toBe("");
    expect(opened.audience).toBeUndefined();
    expect(opened.relayPublicKey).toBeUndefined();
  });
});

describe("connections and their manager", () => {
  let relay: FakeRelay;
  beforeEach(() => {
    relay = new FakeRelay();
  });
  afterEach(() => relay.drop());

  function manager(options: { keepAlive?: number; apps?: string[]; beforeClose?: ConnectionDeps["beforeClose"] } = {}) {
    const clock = new ManualClock(10_000);
    const list = new AppChatList(clock);
    for (const [i, id] of (options.apps ?? ["a", "b", "c"]).entries()) {
      list.add({ clientKey: id, name: id.toUpperCase(), chatUrl: `https://${id}.example` });
      list.update(id, { lastUsed: 100 + i });
    }
    list.setKeepAlive(options.keepAlive ?? 2);
    const native = new FakeNativeChats();
    const deps: ConnectionDeps = {
      native,
      socketFactory: relay.socketFactory(),
      fetch: async () => new Response("{}"),
      clock,
      workflowApi: () => "https://wf.example",
      openFailure: (code, text) => `open failed: ${text}`,
      relayOptions: { onlineTarget: null, clock },
      beforeClose: options.beforeClose,
    };
    const chats = new AppChats(list, deps);
    const tokens: ChatTokenSource[] = [];
    const configure = () =>
      chats.configure(() => {
        const t: ChatTokenSource = { kind: "member", token: async () => "member-token", clear: () => tokens.push(t) };
        return t;
      });
    return { chats, list, native, clock, configure, cleared: tokens };
  }
  const states = (chats: AppChats) => Object.fromEntries(chats.all().map((c) => [c.id, c.status.kind]));

  it("keeps the newest chats connected: showing an older one opens it and closes the one that drops out", async () => {
    const { chats, native, configure } = manager();
    configure();
    await settle();
    expect(states(chats)).toEqual({ c: "ready", b: "ready" });
    chats.activate("a");
    await settle();
    expect(states(chats)).toEqual({ c: "ready", b: "idle", a: "ready" });
    expect(native.count("close", "b")).toBe(1);
    expect(native.calls.find((c) => c.command === "open" && c.connection === "a")?.args).toEqual({
      connection: "a",
      clientKey: "a",
      token: "member-token",
      displayName: null,
    });
  });

  it("signs a disabled chat out at once, and opens it again when enabled among the newest", async () => {
    const { chats, list, native, configure, cleared } = manager();
    configure();
    await settle();
    list.update("c", { enabled: false });
    expect(chats.get("c")).toBeUndefined();
    expect(native.count("close", "c")).toBe(1);
    expect(cleared).toHaveLength(1);
    await settle();
    expect(states(chats)).toEqual({ b: "ready", a: "ready" });
    list.update("c", { enabled: true });
    await settle();
    expect(states(chats)).toEqual({ b: "ready", a: "idle", c: "ready" });
  });

  it("leaves a disconnected chat idle until a reconciliation finds it among the newest", async () => {
    const { chats, list, configure } = manager({ keepAlive: 3 });
    configure();
    await settle();
    list.update("c", { lastUsed: 0 });
    chats.get("c")!.signOut();
    expect(states(chats).c).toBe("idle");
    chats.reconcile();
    await settle();
    expect(states(chats).c).toBe("ready");

    const small = manager({ keepAlive: 2 });
    small.configure();
    await settle();
    small.list.update("c", { lastUsed: 0 });
    small.chats.get("c")!.signOut();
    small.chats.reconcile();
    await settle();
    expect(states(small.chats)).toEqual({ c: "idle", b: "ready", a: "ready" });
  });

  it("closes natively an open that finishes after the chat was closed, and never becomes ready", async () => {
    const { chats, native, configure } = manager({ apps: ["a"] });
    native.hold = true;
    configure();
    await settle();
    const connection = chats.get("a")!;
    expect(connection.status.kind).toBe("connecting");
    connection.close();
    expect(native.count("close", "a")).toBe(0);
    native.held[0].release();
    await settle();
    expect(connection.status.kind).toBe("idle");
    expect(native.calls.filter((c) => c.command === "close")).toEqual([{ command: "close", connection: "a", args: { session: 1 } }]);
    expect(native.connected("a")).toBe(false);
  });

  it.each([
    [
      "disabled and enabled again",
      (list: AppChatList) => {
        list.update("a", { enabled: false });
        list.update("a", { enabled: true });
      },
    ],
    [
      "removed and added again",
      (list: AppChatList) => {
        list.remove("a");
        list.add({ clientKey: "a", name: "A", chatUrl: "https://a.example" });
      },
    ],
  ])("a chat %s keeps its new session when the old one's close comes late", async (_, reopen) => {
    const { chats, list, native, clock, configure } = manager({ apps: ["a"], beforeClose: () => new Promise(() => {}) });
    configure();
    await settle();
    const old = chats.get("a")!;
    expect(old.status.kind).toBe("ready");
    reopen(list);
    await settle();
    const fresh = chats.get("a")!;
    expect(fresh).not.toBe(old);
    expect(fresh.status.kind).toBe("ready");
    // The old connection's read marker never finished: its close goes out after the grace time.
    clock.advance(3_000);
    await settle();
    expect(native.calls.filter((c) => c.command === "close")).toEqual([{ command: "close", connection: "a", args: { session: 1 } }]);
    expect(native.connected("a")).toBe(true);
    const status = fresh.status;
    if (status.kind !== "ready") throw new Error("not ready");
    await expect(
      nativeSigner("a", status.opened.publicKey, native).sign({ kind: 9, content: "hi", tags: [], created_at: 5 }),
    ).resolves.toMatchObject({ pubkey: native.member.publicKey });
    fresh.close();
    clock.advance(3_000);
    await settle();
    expect(native.connected("a")).toBe(false);
  });

  it.each([
    ["a relay that is not wss", { relayUrl: "ws://relay.test" }, "relay_url_insecure"],
    ["a native failure", { failOpen: "Error: chat_open_timeout" }, "chat_open_timeout"],
  ])("shows %s as an error and lets the native session go", async (_, setup, code) => {
    const { chats, native, configure } = manager({ apps: ["a"] });
    Object.assign(native, setup);
    configure();
    await settle();
    const status = chats.get("a")!.status;
    expect(status).toMatchObject({ kind: "error", code });
    if (!("failOpen" in setup)) expect(native.count("close", "a")).toBe(1);
  });

  it("lets a ready chat finish its last write before the member's session ends, within a grace time", async () => {
    let release: () => void = () => {};
    const flushed = new Promise<void>((resolve) => (release = resolve));
    const { chats, native, configure } = manager({ apps: ["a"], beforeClose: () => flushed });
    configure();
    await settle();
    const connection = chats.get("a")!;
    const status = connection.status;
    if (status.kind !== "ready") throw new Error("not ready");
    connection.close();
    expect(connection.status.kind).toBe("idle");
    await settle();
    expect([native.count("close", "a"), status.relay.state]).toEqual([0, "idle"]);
    release();
    await settle();
    expect([native.count("close", "a"), status.relay.state]).toEqual([1, "closed"]);

    // Opened again while the last one was finishing: the new native session is left alone.
    const stuck = manager({ apps: ["b"], beforeClose: () => new Promise(() => {}) });
    stuck.configure();
    await settle();
    stuck.chats.get("b")!.close();
    void stuck.chats.get("b")!.open();
    await settle();
    stuck.clock.advance(3_000);
    await settle();
    expect(stuck.native.count("close", "b")).toBe(1);
    expect(stuck.native.connected("b")).toBe(true);
    expect(stuck.chats.get("b")!.status.kind).toBe("ready");
  });

  it("in chats-only mode every chat shows the account message", async () => {
    const { chats } = manager({ apps: ["a"] });
    chats.configure(() => new AccountTokenSource((code) => `text of ${code}`));
    await settle();
    expect(chats.get("a")!.status).toEqual({
      kind: "error",
      code: "account_signin_unavailable",
      message: "text of account_signin_unavailable",
    });
  });

  it("names a failure by its sign-in code or its text", () => {
    expect(failureCode(new ChatAuthError("no_token", "x"))).toBe("no_token");
    expect(failureCode(new Error("boom"))).toBe("boom");
    expect(failureCode("Error: link_invalid")).toBe("link_invalid");
  });

  it("adds the attention every connection reports", async () => {
    const { chats, configure } = manager();
    configure();
    await settle();
    let heard = 0;
    chats.subscribe(() => heard++);
    chats.get("b")!.reportActivity({ unread: 4, attention: 2 });
    chats.get("c")!.reportActivity({ unread: 0, attention: 1 });
    chats.get("c")!.reportActivity({ unread: 0, attention: 1 });
    expect(chats.attentionCount()).toBe(3);
    expect(heard).toBe(2);
    chats.closeAll();
    expect(chats.attentionCount()).toBe(0);
    expect(chats.configured).toBe(false);
  });
});

describe("the member's workflows and the chat's commands", () => {
  function workflows(answers: ((url: string, init: RequestInit) => Response)[]) {
    const seen: { url: string; auth: string; body: string }[] = [];
    let tokenN = 0;
    const tokens: ChatTokenSource = { kind: "member", token: async (force) => (force ? `forced-${++tokenN}` : "member"), clear: () => {} };
    const client = new MemberWorkflows(
      async (url, init) => {
        seen.push({ url, auth: new Headers(init.headers).get("Authorization") ?? "", body: String(init.body ?? "") });
        const next = answers.shift();
        if (!next) throw new Error("no more answers");
        return next(url, init);
      },
      tokens,
      () => "https://wf.example",
    );
    return { client, seen };
  }
  const json = (status: number, body: unknown) => () => new Response(JSON.stringify(body), { status });

  it("starts as the member (once more with a new token after a 401) and reads the answer", async () => {
    const { client, seen } = workflows([
      json(401, {}),
      json(200, { workflow_id: "w1", state_name: "done", is_terminal: true, terminal_status: "success" }),
    ]);
    expect(await client.start("chat.x", { a: 1 })).toEqual({
      workflowId: "w1",
      stateName: "done",
      isTerminal: true,
      terminalStatus: "success",
      stateData: {},
    });
    expect(seen.map((s) => s.auth)).toEqual(["Bearer member", "Bearer forced-1"]);
    expect(JSON.parse(seen[1].body)).toEqual({ workflow_type: "chat.x", initial_data: { a: 1 }, triggered_by: "api" });
  });

  it.each([
    [{ code: "NOPE", message: "m", error: "e" }, "NOPE"],
    [{ message: "m", error: "e" }, "m"],
    [{ error: "e" }, "e"],
    [{}, "workflow_http_503"],
  ])("a refusal %j reads as %s", async (body, text) => {
    const { client } = workflows([json(503, body)]);
    await expect(client.state("w1")).rejects.toThrow(text);
  });

  it("polls the commands workflow every 400 ms and gives up after 20 s", async () => {
    const clock = new ManualClock();
    const pending = { workflow_id: "w2", is_terminal: false };
    const { client, seen } = workflows(Array.from({ length: 60 }, () => json(200, pending)));
    const loading = loadCommands(client, "chat.commands", { publicKey: "k", locale: "pt-BR" }, clock);
    const failed = expect(loading).rejects.toThrow("commands_timeout");
    for (let i = 0; i < 60; i++) {
      await later();
      clock.advance(400);
    }
    await failed;
    expect(JSON.parse(seen[0].body).initial_data).toEqual({ actor_public_key: "k", locale: "pt-BR" });
    expect(seen.length).toBe(51);
  });

  it("asks for the commands in the browser's language", async () => {
    const { client, seen } = workflows([json(200, { is_terminal: true, terminal_status: "success", state_data: {} })]);
    const language = vi.spyOn(navigator, "language", "get").mockReturnValue("pt-BR");
    try {
      await loadCommands(client, "chat.commands", { publicKey: "k" }, new ManualClock());
    } finally {
      language.mockRestore();
    }
    expect(JSON.parse(seen[0].body).initial_data).toEqual({ actor_public_key: "k", locale: "pt-BR" });
  });

  it("reads the commands of a finished workflow, and fails with its reason otherwise", async () => {
    const clock = new ManualClock();
    const ok = workflows([
      json(200, {
        is_terminal: true,
        terminal_status: "success",
        state_data: {
          commands: [{ name: "/status", description: "Where things are" }, { name: "bad name!" }, "x", { name: "ship" }],
        },
      }),
    ]);
    const data = await loadCommands(ok.client, "chat.commands", { publicKey: "k", locale: "en" }, clock);
    expect(readCommands(data)).toEqual([
      { name: "status", description: "Where things are" },
      { name: "ship", description: "" },
    ]);
    const failed = workflows([json(200, { is_terminal: true, terminal_status: "failed", state_data: { failure_reason: "no access" } })]);
    await expect(loadCommands(failed.client, "c", { publicKey: "k", locale: "en" }, clock)).rejects.toThrow("commands_failed: no access");
    expect(matchingCommands("/st", readCommands(data)).map((c) => c.name)).toEqual(["status"]);
    expect(matchingCommands("/status now", readCommands(data))).toEqual([]);
  });
});
