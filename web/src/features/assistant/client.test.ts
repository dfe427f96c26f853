// @vitest-environment jsdom
// The assistant's platform operations against the fake platform: pages of messages with the
// platform's limits, the history, the feature probe and steering.
import { beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../lib/clock";
import type { FakePlatform } from "../../test/fakePlatform";
import type { FakeZan } from "../../test/fakeZan";
import { ChatClient } from "./client";
import { drive, harness, fakePlatformPerTest } from "../../test/harness";

const fake = fakePlatformPerTest();
let platform: FakePlatform;
let zan: FakeZan;
beforeEach(() => ({ platform, zan } = fake));

async function client(): Promise<{ client: ChatClient; clock: ManualClock }> {
  const h = harness({ withAttention: false });
  await h.start();
  return { client: h.assistant.get().chat!.client, clock: h.clock };
}

const listCalls = () => platform.started.filter((s) => s.type === "data.chat.messages.list").map((s) => s.data);

describe("pages of messages", () => {
  it("an answer too large is asked again with half the page, down to what the platform allows", async () => {
    zan.addLong("c1", 30);
    zan.tooLargeAbove = 12;
    const { client: c } = await client();
    const page = await c.messagesPage("c1");
    expect(listCalls().map((d) => d.limit)).toEqual([50, 25, 12]);
    expect(page.messages).toHaveLength(12);
    expect(page.hasMoreBefore).toBe(true);
  });

  it("a platform that refuses the trace option is asked again without it, and never again with it", async () => {
    zan.addLong("c1", 4);
    zan.refusesTrace = true;
    const { client: c } = await client();
    await c.messagesPage("c1", { trace: "light" });
    await c.messagesPage("c1", { trace: "light" });
    expect(listCalls().map((d) => d.trace ?? null)).toEqual(["light", null, null]);
  });

  it.each([
    ["a short conversation: one page", 30, 1, 30],
    ["pages before until 200 messages", 260, 4, 200],
    ["a conversation of exactly 200", 200, 4, 200],
  ])("the history: %s", async (_n, size, pages, kept) => {
    zan.addLong("c1", size);
    const { client: c } = await client();
    const history = await c.history("c1");
    expect(listCalls()).toHaveLength(pages);
    expect(history.messages).toHaveLength(kept);
    // The newest messages, oldest first.
    expect([history.messages[0].id, history.messages.at(-1)!.id]).toEqual([`m-${size - kept + 1}`, `m-${size}`]);
    expect(history.hasMoreBefore).toBe(size > kept);
  });

  it("the history stops when the page before does not move", async () => {
    zan.addLong("c1", 80);
    const { client: c } = await client();
    platform.workflow("data.chat.messages.list", (d) => ({
      is_terminal: true,
      state_data: {
        messages: [{ message_uuid: d.before_message_uuid ? "older" : "newest", role: "user", content: "x" }],
        first_message_uuid: "same",
        has_more_before: true,
      },
    }));
    const history = await c.history("c1");
    expect(listCalls()).toHaveLength(2);
    expect(history.messages).toHaveLength(1);
  });

  it("messages after an id: pages of 50 until there are no more", async () => {
    zan.addLong("c1", 130);
    const { client: c } = await client();
    const after = await c.messagesAfter("c1", "m-10");
    expect(after).toHaveLength(120);
    expect(listCalls().map((d) => d.after_message_uuid)).toEqual(["m-10", "m-60", "m-110"]);
  });
});

describe("optional operations", () => {
  it("steering where the platform lacks it answers unavailable without a call, asking the schema once", async () => {
    zan.add({ conversation_uuid: "c1" });
    const { client: c } = await client();
    expect(await c.steer("c1", "stop", "")).toBe("unavailable");
    expect(await c.steer("c1", "add", "more")).toBe("unavailable");
    expect(platform.seen("GET /wf/api/workflows/types/chat.conversation.steer/schema")).toHaveLength(1);
    expect(platform.started.filter((s) => s.type === "chat.conversation.steer")).toHaveLength(0);
  });

  it("a probe that fails otherwise is asked again next time", async () => {
    const { client: c } = await client();
    platform.route("GET /wf/api/workflows/types/chat.conversation.share/schema", () => ({ status: 503, json: { message: "busy" } }));
    expect(await c.available("chat.conversation.share")).toBeNull();
    platform.route("GET /wf/api/workflows/types/chat.conversation.share/schema", () => ({
      status: 500,
      json: { message: "workflow type share not found" },
    }));
    expect(await c.available("chat.conversation.share")).toBe(false);
    expect(await c.available("chat.conversation.share")).toBe(false);
    expect(platform.seen("GET /wf/api/workflows/types/chat.conversation.share/schema")).toHaveLength(2);
  });

  it("steering: one client key; not_started is tried again after 1.5 s, five times at most", async () => {
    zan.available.add("chat.conversation.steer");
    const { client: c, clock } = await client();
    zan.steerAnswers.push("not_started", "not_started", "queued");
    expect(await drive(clock, c.steer("c1", "add", "x".repeat(9000)))).toBe("queued");
    const steers = platform.started.filter((s) => s.type === "chat.conversation.steer").map((s) => s.data);
    expect(new Set(steers.map((d) => d.client_key)).size).toBe(1);
    expect(steers[0].text).toHaveLength(8000);
    zan.steerAnswers.push(...Array(5).fill("not_started"));
    const t0 = clock.now();
    expect(await drive(clock, c.steer("c1", "stop", ""), 100)).toBe("not_started");
    expect(clock.now() - t0).toBeGreaterThanOrEqual(4 * 1500);
    zan.steerAnswers.push("weird");
    expect(await c.steer("c1", "stop", "")).toBe("unavailable");
    zan.steerAnswers.push("steer_limit");
    expect(await c.steer("c1", "stop", "")).toBe("steer_limit");
  });

  it("a call that says its type is not registered marks it unavailable", async () => {
    zan.available.add("chat.conversation.update");
    const { client: c } = await client();
    platform.workflow("chat.conversation.update", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: "workflow chat.conversation.update not registered" },
    }));
    await expect(c.update("c1", { mode: "coding" })).rejects.toThrow("not registered");
    await expect(c.update("c1", { mode: "coding" })).rejects.toThrow("isn’t available");
  });
});

describe("conversations", () => {
  it("every call carries the organization and the person; create needs an id back", async () => {
    const { client: c } = await client();
    const id = await c.create("Plans");
    // The session's own reads (the person's organizations) may start beside it.
    expect(platform.started.filter((s) => s.type === "chat.conversation.create").at(-1)!.data).toMatchObject({
      organization_uuid: "AAAAAAAA-0000-0000-0000-000000000001",
      user_uuid: "11111111-1111-1111-1111-111111111111",
      title: "Plans",
      metadata: { source_app: "vistrel-desktop" },
    });
    expect(id).toMatch(/^c-new-/);
    platform.workflow("chat.conversation.create", () => ({ is_terminal: true, state_data: {} }));
    await expect(c.create("x")).rejects.toThrow("no conversation id returned");
    platform.workflow("data.chat.conversations.get", () => ({ is_terminal: true, state_data: {} }));
    await expect(c.get("c1")).rejects.toThrow("no conversation returned");
  });

  it("an identity without a user id fails every call", async () => {
    platform.identity = { ...platform.identity, user: { ...platform.identity.user, uuid: "" } };
    try {
      const { client: c } = await client();
      await expect(c.conversations("owned")).rejects.toThrow("your account has no user id");
    } finally {
      platform.identity = { ...platform.identity, user: { ...platform.identity.user, uuid: "11111111-1111-1111-1111-111111111111" } };
    }
  });
});
