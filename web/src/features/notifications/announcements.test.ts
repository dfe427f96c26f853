// @vitest-environment jsdom
// What the person is told and for how long, and where a click on it leads inside the features
// that own the place.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../lib/clock";
import { ToastQueue } from "../../lib/toasts";
import { makeServices, type AppServices } from "../../app/compose";
import { asBrowser, installFakeBridge } from "../../test/setup";
import { announceShared } from "./announcers";
import { groupNewDecisions } from "./decisionTexts";
import { attentionItem } from "./texts";
import { decision } from "./test/decision";
import { loadClickRouting } from "./notifications";

// A click routes at once, as in a page once the first one loaded the routing.
beforeAll(loadClickRouting);

beforeEach(() => localStorage.clear());
afterEach(() => asBrowser());

describe("what is told", () => {
  it("three new decisions are told one by one; a fourth makes it a summary", () => {
    expect(groupNewDecisions(["a", "b", "c"].map((id) => decision(id))).map((n) => n.id)).toEqual(["a", "b", "c"]);
    expect(groupNewDecisions(["a", "b", "c", "d"].map((id) => decision(id))).map((n) => n.id)).toEqual(["decisions-summary"]);
  });

  it.each([
    ["critical", "Needs you now"],
    ["warning", "Needs you"],
  ] as const)("a %s Needs-you item is titled %s", (severity, title) => {
    expect(attentionItem("x", severity, "Disk full")).toEqual({ id: "attention:x", title, body: "Disk full" });
  });

  it.each([
    ["one new share", ["b"], "Ana shared “Chat b” with you"],
    ["two new shares", ["b", "c"], "2 chats were shared with you."],
  ])("%s: a toast for 6,000 ms", (_n, fresh, text) => {
    const clock = new ManualClock();
    const toasts = new ToastQueue(clock);
    const conv = (id: string) => ({ id, title: `Chat ${id}`, preview: null, ownerName: "Ana" });
    const org = `org-${fresh.length}`;
    announceShared(org, [conv("a")], async () => {}, toasts);
    announceShared(org, [conv("a"), ...fresh.map(conv)], async () => {}, toasts);
    expect(toasts.get().map((t) => t.text)).toEqual([text]);
    clock.advance(5_999);
    expect(toasts.get()).toHaveLength(1);
    clock.advance(1);
    expect(toasts.get()).toEqual([]);
  });
});

describe("in the session", () => {
  let services: AppServices;
  let clock: ManualClock;
  beforeEach(() => {
    const bridge = installFakeBridge();
    bridge.command("notify", () => null);
    clock = new ManualClock();
    services = makeServices({ clock });
  });
  afterEach(() => services.dispose());

  it("the test notification's confirmation stays 8,000 ms", async () => {
    await services.notifications.testNotification();
    expect(services.toasts.get()).toHaveLength(1);
    clock.advance(7_999);
    expect(services.toasts.get()).toHaveLength(1);
    clock.advance(1);
    expect(services.toasts.get()).toEqual([]);
  });

  it.each<[string, string, unknown[]]>([
    ["an app chat's message", "plim:app1:chan9:msg3", ["plim", "app1", "chan9"]],
    ["an app chat without a channel", "plim:app1", ["plim", "app1", undefined]],
    ["a local agent's session", "acp:7f3a", ["agent", "local:7f3a"]],
    ["a shared conversation", "chat-shared:conv-1", ["conversation", "conv-1"]],
    ["a coding event", "coding:abc123:pr:t1:4", ["coding", "abc123"]],
    ["a Needs-you item", "attention:i-9", ["attention", "i-9"]],
    ["a Needs-you item whose id holds a colon", "attention:ops:disk-9", ["attention", "ops:disk-9"]],
    ["a workflow run", "workflow:builder-1", ["workflow", "builder-1"]],
  ])("a click on %s opens it in its feature", (_n, id, opened) => {
    const calls: unknown[][] = [];
    services.navigation.handle({
      openPlimChat: (app, channel) => calls.push(["plim", app, channel]),
      selectAgent: (agent) => calls.push(["agent", agent]),
      openConversation: (c) => calls.push(["conversation", c]),
      openCodingConversation: (c) => calls.push(["coding", c]),
      openAttentionItem: (i) => calls.push(["attention", i]),
      openWorkflowEntry: (k) => calls.push(["workflow", k]),
    });
    services.notifications.routeNotificationClick(id);
    expect(calls).toEqual([opened]);
  });
});
