// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../lib/clock";
import { clearCachedData } from "../../lib/cachedData";
import { ToastQueue } from "../../lib/toasts";
import { makeServices } from "../../app/compose";
import { type AppServices } from "../../app/services";
import { emptyBoard } from "../../session/state";
import { flush, asBrowser, installFakeBridge } from "../../test/setup";
import { announceCodingEvents, announceShared } from "./announcers";
import { Badge, type AttentionSource, type ChatAttentionSource } from "./badge";
import { groupNewDecisions } from "./decisionTexts";
import { chatMessage, codingEvents, sharedConversation, workflowRun, type CodingState, type DesktopNotification } from "./texts";
import { DecisionTracker, TRACKER_KEY } from "./tracker";
import { orgId } from "../../session/orgId";
import type { Decision } from "../../session/board";
import { decision } from "./test/decision";
import { loadClickRouting } from "./notifications";

// A click routes at once, as in a page once the first one loaded the routing.
beforeAll(loadClickRouting);

beforeEach(() => localStorage.clear());
afterEach(() => asBrowser());

describe("grouping new decisions", () => {
  const option = (d: string) => ({ decision: d, label: d });
  it.each<[string, Decision[], DesktopNotification[]]>([
    ["none", [], []],
    [
      "one, by its kind a founder decision",
      [decision("a", { kind: "Founder_Review", actorName: "Ana" })],
      [{ id: "a", title: "Founder decision · Ana", body: "Headline a" }],
    ],
    [
      "one offering option_c",
      [decision("a", { allowedDecisions: [option("approve"), option("option_c")], actorName: "Ana" })],
      [{ id: "a", title: "Founder decision · Ana", body: "Headline a" }],
    ],
    [
      "one offering option_e is not a founder decision",
      [decision("a", { allowedDecisions: [option("option_e")], actorName: "Ana" })],
      [{ id: "a", title: "Decision needed · Ana", body: "Headline a" }],
    ],
    [
      "two: one each, by envelope",
      [decision("a"), decision("b")],
      [
        { id: "a", title: "Decision needed · Actor a", body: "Headline a" },
        { id: "b", title: "Decision needed · Actor b", body: "Headline b" },
      ],
    ],
    [
      "three: still one each",
      [decision("a"), decision("b"), decision("c")],
      [
        { id: "a", title: "Decision needed · Actor a", body: "Headline a" },
        { id: "b", title: "Decision needed · Actor b", body: "Headline b" },
        { id: "c", title: "Decision needed · Actor c", body: "Headline c" },
      ],
    ],
    [
      "four from four actors: a summary",
      ["a", "b", "c", "d"].map((id) => decision(id)),
      [{ id: "decisions-summary", title: "4 new decisions", body: "From Actor a, Actor b, Actor c, Actor d" }],
    ],
    [
      "five from five actors: the first four and others",
      ["a", "b", "c", "d", "e"].map((id) => decision(id)),
      [{ id: "decisions-summary", title: "5 new decisions", body: "From Actor a, Actor b, Actor c, Actor d and others" }],
    ],
    [
      "names once each, in order of first appearance",
      [
        decision("1", { actorName: "Bo" }),
        decision("2", { actorName: "Al" }),
        decision("3", { actorName: "Bo" }),
        decision("4", { actorName: "Cy" }),
      ],
      [{ id: "decisions-summary", title: "4 new decisions", body: "From Bo, Al, Cy" }],
    ],
  ])("%s", (_n, decisions, expected) => {
    expect(groupNewDecisions(decisions)).toEqual(expected);
  });
});

describe("the decision tracker", () => {
  it("records everyone's decisions, keeps the newest 1,000, and survives as local storage", () => {
    const tracker = new DecisionTracker();
    const first = Array.from({ length: 1_001 }, (_, i) => `d${i}`);
    expect(tracker.takeNew(first, (x) => x)).toHaveLength(1_001);
    const stored: string[] = JSON.parse(localStorage.getItem(TRACKER_KEY)!);
    expect(stored).toHaveLength(1_000);
    expect(stored[0]).toBe("d1");
    // A fresh tracker (a restart) reads the stored list: only the dropped one is new again.
    expect(new DecisionTracker().takeNew(["d0", "d1", "d1000"], (x) => x)).toEqual(["d0"]);
  });

  it("the seen lists of shared chats and of coding events keep their newest 500 and 600", () => {
    const notify = async () => {};
    const toasts = new ToastQueue(new ManualClock());
    const conv = (id: string) => ({ id, title: `Chat ${id}`, preview: null, ownerName: null });
    announceShared(
      "org-1",
      Array.from({ length: 501 }, (_, i) => conv(`c${i}`)),
      notify,
      toasts,
    );
    const shared: string[] = JSON.parse(localStorage.getItem("chat.sharedSeen.org-1")!);
    expect([shared.length, shared[0], shared.at(-1)]).toEqual([500, "c1", "c500"]);

    localStorage.setItem("zanCoding.seen.org-1", JSON.stringify(Object.fromEntries(Array.from({ length: 600 }, (_, i) => [`k${i}`, "1"]))));
    announceCodingEvents("org-1", "c1", { role: null, pendingPlans: [], tickets: [] }, notify);
    const coding = Object.keys(JSON.parse(localStorage.getItem("zanCoding.seen.org-1")!));
    expect([coding.length, coding[0], coding.at(-1)]).toEqual([600, "k1", "init:c1"]);
  });

  it("forgets what it saw when the cached data is cleared", async () => {
    const tracker = new DecisionTracker();
    tracker.takeNew(["a"], (x) => x);
    expect(tracker.takeNew(["a"], (x) => x)).toEqual([]);
    await clearCachedData();
    expect(localStorage.getItem(TRACKER_KEY)).toBeNull();
    expect(tracker.takeNew(["a"], (x) => x)).toEqual(["a"]);
  });
});

describe("badge and tray", () => {
  function harness(signedIn = true) {
    const counts: number[] = [];
    const trays: [string[], number][] = [];
    const state = { signedIn, board: emptyBoard() };
    const badge = new Badge(
      { setAttentionCount: (c) => counts.push(c), setTrayItems: (items, d) => trays.push([items.map((i) => i.id), d]) },
      () => state,
    );
    return { badge, counts, trays, state };
  }
  function attention(urgent: { id: string; label: string }[]): AttentionSource & { change(items: { id: string; label: string }[]): void } {
    let items = urgent;
    const listeners = new Set<() => void>();
    return {
      urgentCount: () => items.length,
      trayItems: (n) => items.slice(0, n),
      subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
      change(next) {
        items = next;
        listeners.forEach((l) => l());
      },
    };
  }

  it("adds decisions the person can decide, urgent items and chat attention; the tray gets five items and the decisions apart", () => {
    const { badge, counts, trays, state } = harness();
    state.board = { ...emptyBoard(), decisions: [decision("a"), decision("b", { canDecide: false }), decision("c")] };
    const feed = attention([]);
    let chatCount = 2;
    const chatListeners: (() => void)[] = [];
    const chats: ChatAttentionSource = { attentionCount: () => chatCount, subscribe: (l) => (chatListeners.push(l), () => {}) };
    badge.useAttention(feed);
    badge.addChatSource(chats);
    badge.startAttention();
    const six = ["c1", "c2", "w1", "w2", "w3", "w4"].map((id) => ({ id, label: id }));
    feed.change(six);
    expect(counts.at(-1)).toBe(2 + 6 + 2);
    expect(trays.at(-1)).toEqual([["c1", "c2", "w1", "w2", "w3"], 2]);
    chatCount = 0;
    chatListeners.forEach((l) => l());
    expect(counts.at(-1)).toBe(8);
  });

  it("sends the count on every recount but the tray only when it changed", () => {
    const { badge, counts, trays, state } = harness();
    state.board = { ...emptyBoard(), decisions: [decision("a")] };
    badge.updateBadge();
    badge.updateBadge();
    expect(counts).toEqual([1, 1]);
    expect(trays).toEqual([[[], 1]]);
    state.board = emptyBoard();
    badge.updateBadge();
    expect(trays).toEqual([
      [[], 1],
      [[], 0],
    ]);
  });

  it("signed out: only chat attention counts, and the tray empties", () => {
    const { badge, counts, trays, state } = harness(false);
    state.board = { ...emptyBoard(), decisions: [decision("a")] };
    badge.addChatSource({ attentionCount: () => 3, subscribe: () => () => {} });
    badge.updateBadge();
    expect(counts).toEqual([3]);
    expect(trays).toEqual([[[], 0]]);
  });

  it("listens to the attention feed only once the live parts started, and then for good", () => {
    const { badge, counts } = harness();
    const feed = attention([{ id: "x", label: "x" }]);
    badge.useAttention(feed);
    feed.change([{ id: "x", label: "x" }]);
    expect(counts).toEqual([]);
    badge.startAttention();
    badge.startAttention();
    feed.change([{ id: "y", label: "y" }]);
    expect(counts).toEqual([1]);
  });

  it("counts a feed that joins after the live parts started from when it joins", () => {
    const { badge, counts } = harness();
    badge.startAttention();
    const feed = attention([]);
    badge.useAttention(feed);
    feed.change([{ id: "y", label: "y" }]);
    expect(counts).toEqual([1]);
  });
});

describe("notifications in the session", () => {
  let services: AppServices;
  afterEach(() => services?.dispose());

  function desktop() {
    const bridge = installFakeBridge();
    const shown: unknown[] = [];
    bridge.command("notify", (args) => (shown.push(args), null));
    bridge.command("set_attention_count", () => null);
    bridge.command("set_tray_items", () => null);
    services = makeServices({ clock: new ManualClock() });
    return { bridge, shown };
  }
  const signIn = (decisions: Decision[], decisionsFresh = true) =>
    services.session.update({
      phase: "signedIn",
      board: { ...emptyBoard(), decisions, decisionsFresh },
      identity: { userUuid: "u", email: "e", name: "n", organizationUuid: "o", org: orgId("o"), organizationName: "O" },
    });

  it("a board that read decisions announces the new ones the person can decide, once, and recounts", async () => {
    const { bridge, shown } = desktop();
    signIn([decision("mine"), decision("theirs", { canDecide: false }), decision("also")]);
    services.notifications.parts.boardChanged!(services.session);
    services.notifications.parts.boardChanged!(services.session);
    await flush();
    expect(shown).toEqual([
      { id: "mine", title: "Decision needed · Actor mine", body: "Headline mine" },
      { id: "also", title: "Decision needed · Actor also", body: "Headline also" },
    ]);
    // Someone else's decision that later becomes the person's is not announced either.
    signIn([decision("mine"), decision("theirs"), decision("also")]);
    services.notifications.parts.boardChanged!(services.session);
    await flush();
    expect(shown).toHaveLength(2);
    expect(bridge.callsOf("set_attention_count").map((c) => c.args)).toEqual([{ count: 2 }, { count: 2 }, { count: 3 }]);
    // Once the live parts start, an urgent Needs-you item counts too.
    const recount: (() => void)[] = [];
    services.notifications.badge.useAttention({
      urgentCount: () => 1,
      trayItems: () => [{ id: "i-1", label: "Disk full" }],
      subscribe: (l) => (recount.push(l), () => {}),
    });
    services.notifications.parts.arm!(services.session);
    recount.forEach((l) => l());
    expect(bridge.callsOf("set_attention_count").at(-1)?.args).toEqual({ count: 4 });
    // Signing out brings the badge and tray back to nothing, whatever the feed still holds.
    services.session.didSignOut();
    await flush();
    expect(bridge.callsOf("set_attention_count").at(-1)?.args).toEqual({ count: 0 });
    expect(bridge.callsOf("set_tray_items").at(-1)?.args).toEqual({ items: [], decisions: 0 });
  });

  it("a board that did not read the decisions afresh announces none, and still counts them", async () => {
    const { bridge, shown } = desktop();
    signIn([decision("kept")], false);
    services.notifications.parts.boardChanged!(services.session);
    await flush();
    expect(shown).toEqual([]);
    expect(bridge.callsOf("set_attention_count").map((c) => c.args)).toEqual([{ count: 1 }]);
  });

  it.each([
    ["plim:app1:chan9:msg3", { section: "plim" }],
    ["acp:7f3a", { mode: "staff" }],
    ["attention:summary", { section: "overview" }],
    ["attention:brief", { section: "overview" }],
    ["workflow:builder-1", { section: "activity" }],
    ["chat-shared:conv-1", { section: "chat", conversationId: "conv-1" }],
    ["coding:abc123:pr:t1:4", { section: "chat", conversationId: "abc123" }],
    ["d-waiting", { section: "decisions", target: { kind: "decision", id: "d-waiting" } }],
    ["decisions-summary", { section: "decisions", target: null }],
    ["test", { section: "decisions", target: null }],
    ["d-answered", { section: "decisions", target: null }],
    // A word that names a source but carries no colon is taken for a decision id.
    ["acp", { section: "decisions", target: null }],
    ["plim:", { section: "activity" }],
    ["coding:", { section: "activity" }],
  ])("a click on %s", (id, expected) => {
    desktop();
    signIn([decision("d-waiting")]);
    services.navigation.selectSection("activity");
    services.notifications.routeNotificationClick(id);
    expect(services.view.get()).toMatchObject(expected);
  });

  it("a click on an AI-tool request changes nothing", () => {
    desktop();
    signIn([]);
    services.navigation.selectSection("activity");
    services.notifications.routeNotificationClick("aitools:grant-1");
    expect(services.view.get().section).toBe("activity");
  });

  it("a click that arrives from the native side is routed", async () => {
    const { bridge } = desktop();
    signIn([decision("d1")]);
    await flush();
    bridge.emit("notification://clicked", "d1");
    expect(services.view.get()).toMatchObject({ section: "decisions", target: { kind: "decision", id: "d1" } });
  });

  it.each([
    [
      "sent",
      () => null,
      ["success", "Test notification sent. If nothing appeared, allow Merovant Vistrel in System Settings → Notifications."],
    ],
    [
      "refused",
      () => {
        throw "org.freedesktop.DBus.Error.ServiceUnknown";
      },
      [
        "error",
        "Notifications are blocked: org.freedesktop.DBus.Error.ServiceUnknown. Allow Merovant Vistrel in System Settings → Notifications.",
      ],
    ],
  ])("the test notification %s", async (_n, answer, toast) => {
    const { bridge } = desktop();
    bridge.command("notify", answer as () => null);
    await services.notifications.testNotification();
    expect(bridge.callsOf("notify")[0].args).toEqual({
      id: "test",
      title: "Merovant Vistrel",
      body: "Notifications are working. New decisions will show up like this.",
    });
    expect(services.toasts.get().map((t) => [t.kind, t.text])).toEqual([toast]);
  });

  it("the test notification in a browser only says where notifications work", async () => {
    asBrowser();
    services = makeServices({ clock: new ManualClock() });
    await services.notifications.testNotification();
    expect(services.toasts.get().map((t) => t.text)).toEqual(["Notifications only work in the desktop app."]);
  });
});

describe("shared conversations and coding events", () => {
  const sent: DesktopNotification[] = [];
  const notify = async (n: DesktopNotification) => void sent.push(n);
  beforeEach(() => (sent.length = 0));
  const conv = (id: string, title = "Plans", over: Partial<{ preview: string | null; ownerName: string | null }> = {}) => ({
    id,
    title,
    preview: null,
    ownerName: "Ana",
    ...over,
  });

  it("the first list is remembered silently; later new ones are announced with a toast", () => {
    const toasts = new ToastQueue(new ManualClock());
    announceShared("org-1", [conv("a")], notify, toasts);
    expect(sent).toEqual([]);
    // The same list again: nothing new, so nothing told.
    announceShared("org-1", [conv("a")], notify, toasts);
    expect(sent).toEqual([]);
    expect(toasts.get()).toEqual([]);
    announceShared("org-1", [conv("a"), conv("b", "new chat", { preview: "  Look\n at   this " })], notify, toasts);
    expect(sent).toEqual([{ id: "chat-shared:b", title: "Shared with you", body: "Ana shared “Look at this” with you" }]);
    expect(toasts.get().map((t) => t.text)).toEqual(["Ana shared “Look at this” with you"]);
    announceShared("org-1", [conv("c", "", { ownerName: null }), conv("d", "Untitled")], notify, toasts);
    expect(sent.slice(1).map((n) => n.body)).toEqual(["Someone shared “New chat” with you", "Ana shared “New chat” with you"]);
    expect(toasts.get().at(-1)?.text).toBe("2 chats were shared with you.");
    expect(JSON.parse(localStorage.getItem("chat.sharedSeen.org-1")!)).toEqual(["a", "b", "c", "d"]);
    // Another organization, and none, start silent on their own first list.
    announceShared("org-2", [conv("a"), conv("e")], notify, toasts);
    announceShared(null, [conv("f")], notify, toasts);
    expect(sent).toHaveLength(3);
    announceShared(null, [conv("f"), conv("g")], notify, toasts);
    expect(sent.slice(3).map((n) => n.id)).toEqual(["chat-shared:g"]);
  });

  it("coding events: silent at a conversation's first load, announced after, never twice", () => {
    const state = (over = {}) => ({
      role: "editor",
      pendingPlans: [{ envelopeUuid: "e1", title: null }],
      tickets: [
        {
          uuid: "t1",
          title: "Fix login",
          pullRequest: 4,
          failedChecks: ["lint", "unit", "e2e", "types"],
          stage: "blocked",
          deliveryUuid: null,
        },
      ],
      ...over,
    });
    announceCodingEvents("org", "AB-CD", state(), notify);
    expect(sent).toEqual([]);
    announceCodingEvents(
      "org",
      "AB-CD",
      state({ tickets: [{ uuid: "t1", title: "Fix login", pullRequest: 4, failedChecks: [], stage: "merged", deliveryUuid: null }] }),
      notify,
    );
    expect(sent).toEqual([{ id: "coding:abcd:merged:t1", title: "Merged", body: "Fix login" }]);
    // The same conversation seen from another organization starts silent.
    announceCodingEvents("org-2", "AB-CD", state({ pendingPlans: [{ envelopeUuid: "e9", title: null }] }), notify);
    expect(sent).toHaveLength(1);
    // A viewer is not told about plans; the other events reach everyone.
    announceCodingEvents("org", "ef", { role: "viewer", pendingPlans: [{ envelopeUuid: "e2", title: "P" }], tickets: [] }, notify);
    announceCodingEvents(
      "org",
      "ef",
      {
        role: "viewer",
        pendingPlans: [{ envelopeUuid: "e3", title: "P" }],
        tickets: [
          { uuid: "t2", title: "Docs", pullRequest: null, failedChecks: ["a", "b", "c", "d"], stage: "failed", deliveryUuid: "dv" },
        ],
      },
      notify,
    );
    expect(sent.slice(1)).toEqual([
      { id: "coding:ef:red:t2::a,b,c,d", title: "Checks failing", body: "Docs: a, b, c" },
      { id: "coding:ef:blocked:t2:dv", title: "Delivery failed", body: "Docs" },
    ]);
  });

  it.each<[string, DesktopNotification, DesktopNotification]>([
    [
      "a finished workflow run",
      workflowRun("b-1", "Weekly report", { failed: false }),
      { id: "workflow:b-1", title: "Weekly report finished", body: "Open it to see the result." },
    ],
    [
      "a failed run with its reason",
      workflowRun("b-1", "Weekly report", { failed: true, reason: "Quota reached" }),
      { id: "workflow:b-1", title: "Weekly report failed", body: "Quota reached" },
    ],
    [
      "a failed run without one",
      workflowRun("b-1", "Weekly report", { failed: true, reason: null }),
      { id: "workflow:b-1", title: "Weekly report failed", body: "Open it to see what went wrong." },
    ],
    [
      "a shared chat named by a long preview: its first 60 characters",
      sharedConversation({ id: "c", title: "New conversation", preview: "y".repeat(70), ownerName: "Bo" }),
      { id: "chat-shared:c", title: "Shared with you", body: `Bo shared “${"y".repeat(60)}” with you` },
    ],
    [
      "a shared chat keeps its own title, trimmed",
      sharedConversation({ id: "c", title: " Q3 plan ", preview: "ignored", ownerName: "Bo" }),
      { id: "chat-shared:c", title: "Shared with you", body: "Bo shared “Q3 plan” with you" },
    ],
  ])("texts: %s", (_n, made, expected) => {
    expect(made).toEqual(expected);
  });

  const ticket = (stage: string) => ({ uuid: "t1", title: "Fix login", pullRequest: null, failedChecks: [], stage, deliveryUuid: null });
  it.each<[string, CodingState, string[]]>([
    [
      "an editor is told of a waiting plan",
      { role: "editor", pendingPlans: [{ envelopeUuid: "e1", title: null }], tickets: [] },
      ["plan:e1 Plan waiting for you · A new plan is ready to review"],
    ],
    ["a viewer is not", { role: "viewer", pendingPlans: [{ envelopeUuid: "e1", title: null }], tickets: [] }, []],
    ["a merged ticket", { role: "viewer", pendingPlans: [], tickets: [ticket("merged")] }, ["merged:t1 Merged · Fix login"]],
    [
      "a done ticket reads as merged too",
      { role: "viewer", pendingPlans: [], tickets: [ticket("done")] },
      ["merged:t1 Merged · Fix login"],
    ],
    ["a ticket still in review", { role: "viewer", pendingPlans: [], tickets: [ticket("review")] }, []],
    ["a blocked ticket", { role: null, pendingPlans: [], tickets: [ticket("blocked")] }, ["blocked:t1: Work blocked · Fix login"]],
    [
      "a pull request, then a plan with its title",
      {
        role: null,
        pendingPlans: [{ envelopeUuid: "e1", title: "Split the parser" }],
        tickets: [{ ...ticket("review"), pullRequest: 12 }],
      },
      ["plan:e1 Plan waiting for you · Split the parser", "pr:t1:12 PR #12 opened · Fix login"],
    ],
  ])("coding events: %s", (_n, state, expected) => {
    expect(codingEvents(state).map((e) => `${e.key} ${e.title} · ${e.body}`)).toEqual(expected);
  });

  it.each([
    ["a long message is cut to 157 characters and an ellipsis", "x".repeat(200), `${"x".repeat(157)}…`],
    ["white space is made single blanks", "  hello \n\n world ", "hello world"],
    ["an empty message", "   ", "New message"],
  ])("chat messages: %s", (_n, text, body) => {
    const n = chatMessage({
      chatAppId: "app",
      chatAppName: "Support",
      channelId: "c",
      channelName: "general",
      messageId: "m",
      author: "Bo",
      text,
      direct: false,
    });
    expect(n).toEqual({ id: "plim:app:c:m", title: "Bo in #general · Support", body });
  });
});
