// Conversations and messages decoded from what the platform sends, and the title a
// conversation is shown by.
import { describe, expect, it } from "vitest";
import { listOf, v } from "../../lib/decode";
import { conversationSchema, messageSchema, pageSchema, shownTitle } from "./model";

const decodeConversation = (raw: Record<string, unknown>) => v.parse(conversationSchema, { conversation_uuid: "c1", ...raw });

describe("the shown title", () => {
  it.each([
    ["a real title is kept", "Release plan", "ignored", "Release plan"],
    ["a placeholder title gives way to the preview on one line", "Untitled", "  Why did\n\nthe   run fail? ", "Why did the run fail?"],
    ["placeholders are matched without case", "NEW CHAT", "Preview", "Preview"],
    ["every placeholder", "Merovant agent run", "p", "p"],
    ["a placeholder without preview", "new conversation", null, "New chat"],
    ["an empty title and a blank preview", "", "   ", "New chat"],
    ["a long preview is cut at 60 characters, not in a surrogate pair", "untitled", `${"é".repeat(59)}😀😀`, `${"é".repeat(59)}😀`],
  ])("%s", (_n, title, preview, shown) => {
    expect(shownTitle({ title, preview })).toBe(shown);
  });
});

describe("a conversation", () => {
  it.each([
    ["owner by flag, no role", { is_owner: true }, "owner"],
    ["not owner, no role", { is_owner: false }, "viewer"],
    ["a role given", { is_owner: false, role: "editor" }, "editor"],
    ["an unknown role falls back to the flag", { is_owner: true, role: "admin" }, "owner"],
  ])("role: %s", (_n, raw, role) => {
    expect(decodeConversation(raw).role).toBe(role);
  });

  it("reads owner, participants, counts, times and the mode with their defaults", () => {
    const c = decodeConversation({
      title: "T",
      owner_user_uuid: "u2",
      message_count: 4.7,
      created_at: "2024-01-01T00:00:00Z",
      participants: [
        { user_uuid: "u3", email: "bo@example.com", role: "editor" },
        { user_uuid: "u4", role: "admin" },
      ],
      metadata: { mode: "coding" },
      active_turn: { workflow_id: "w9", user_uuid: "u3" },
    });
    expect(c).toMatchObject({
      owner: { userUuid: "u2", name: "Someone" },
      messageCount: 4,
      updatedAt: "2024-01-01T00:00:00Z",
      participantCount: 2,
      mode: "coding",
      activeTurn: { workflowId: "w9", userUuid: "u3", name: "Someone", startedAt: null },
    });
    expect(c.participants.map((p) => [p.name, p.role])).toEqual([
      ["bo@example.com", "editor"],
      ["Someone", "viewer"],
    ]);
    expect(decodeConversation({ owner: { user_uuid: "u2", name: "Ana" }, participant_count: 7, mode: "chat" })).toMatchObject({
      owner: { userUuid: "u2", name: "Ana" },
      participantCount: 7,
      mode: "chat",
    });
  });

  it("a list drops the objects without an id", () => {
    expect(v.parse(listOf(conversationSchema), [{ title: "no id" }, { conversation_uuid: "c2" }, "junk"]).map((c) => c.id)).toEqual(["c2"]);
  });
});

describe("messages", () => {
  it("keep only those with an id, and system messages only with an event", () => {
    const page = v.parse(pageSchema, {
      items: [
        { message_uuid: "1", role: "user", content: "hi" },
        { role: "assistant", content: "no id" },
        { message_uuid: "2", role: "system", content: "bare" },
        {
          message_uuid: "3",
          role: "system",
          content: "",
          metadata: { event: { kind: "participant_added", actor_name: "Ana", refs: { ticket_uuid: "t", other: "x" } } },
        },
        { message_uuid: "4", role: "tool", content: "?" },
      ],
      has_more_before: true,
    });
    expect(page.messages.map((m) => m.id)).toEqual(["1", "3"]);
    expect(page).toMatchObject({ first: "1", last: "3", hasMoreBefore: true, hasMoreAfter: false });
    expect(page.messages[1].metadata.event).toMatchObject({ kind: "participant_added", actor: "Ana", refs: { ticket_uuid: "t" } });
    expect(page.messages[1].metadata.event?.refs).not.toHaveProperty("other");
  });

  it("read the assistant's metadata: card, trace, sources, usage and author", () => {
    const m = v.parse(messageSchema, {
      message_uuid: "a",
      role: "assistant",
      content: "x",
      metadata: {
        pending_action: { workflow_type: "runner.restart", input: { group: "g1" } },
        reasoning_trace: [{ kind: "thought", text: "hmm" }, { kind: "tool", name: "start_workflow", ok: true }, { kind: "bogus" }],
        citations: [{ title: "Doc", url: "https://a.example" }, { title: "no url" }],
        token_usage: { input_tokens: 3, output_tokens: 4 },
        model: "m1",
        zan_workflow_uuid: "zw",
        author: { kind: "zan", name: "ZAN" },
        steer: "add",
      },
    });
    expect(m.metadata).toMatchObject({
      pendingAction: { workflowType: "runner.restart", input: { group: "g1" }, title: null },
      trace: [
        { kind: "thought", text: "hmm" },
        { kind: "tool", name: "start_workflow", ok: true, summary: null },
      ],
      citations: [{ title: "Doc", url: "https://a.example" }],
      tokens: { input: 3, output: 4, total: 7 },
      model: "m1",
      workflowId: "zw",
      author: { kind: "zan", name: "ZAN" },
      steer: "add",
    });
  });
});
