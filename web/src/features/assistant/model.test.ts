// Conversations and messages decoded from what the platform sends, and the title a
// conversation is shown by.
import { describe, expect, it } from "vitest";
import { listOf, v } from "../../lib/decode";
import { conversationSchema, emptyMeta, isShared, messageSchema, metaSchema, pageSchema, shownTitle } from "./model";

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
    ["a viewer's role over the flag", { is_owner: true, role: "viewer" }, "viewer"],
    ["an owner's role over the flag", { is_owner: false, role: "owner" }, "owner"],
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

// The platform has written the same facts under more than one name; each is read, the newer first.
describe("what the platform writes, under each of its names", () => {
  it.each([
    [
      "a conversation with every field",
      {
        conversation_uuid: 7,
        title: "Budget",
        last_message_preview: "Why?",
        message_count: 3,
        updated_at: "2026-12-01T10:00:00Z",
        created_at: "2026-11-01T00:00:00Z",
        is_owner: true,
        role: "owner",
        owner: { uuid: "u1", name: "Ana" },
        owner_name: "Old name",
        participants: [
          { uuid: "u2", name: "Bo", email: "bo@example.com", role: "viewer", added_by_user_uuid: "u1", created_at: "2026-11-02T00:00:00Z" },
          { user_uuid: "u3", uuid: "old", role: "editor" },
          { name: "Cy" },
        ],
        participant_count: null,
        mode: "coding",
        metadata: { mode: "chat" },
        surface: "desktop",
        active_turn: { workflow_id: 42, user_uuid: "u2", name: "Bo", started_at: "2026-12-01T10:00:00Z" },
      },
      {
        id: "7",
        title: "Budget",
        preview: "Why?",
        messageCount: 3,
        updatedAt: "2026-12-01T10:00:00Z",
        isOwner: true,
        role: "owner",
        owner: { userUuid: "u1", name: "Ana" },
        participants: [
          { userUuid: "u2", name: "Bo", email: "bo@example.com", role: "viewer", addedByUserUuid: "u1", createdAt: "2026-11-02T00:00:00Z" },
          { userUuid: "u3", name: "Someone", email: "", role: "editor", addedByUserUuid: null, createdAt: null },
          { userUuid: "", name: "Cy", email: "", role: "viewer", addedByUserUuid: null, createdAt: null },
        ],
        participantCount: 3,
        mode: "coding",
        surface: "desktop",
        activeTurn: { workflowId: "42", userUuid: "u2", name: "Bo", startedAt: "2026-12-01T10:00:00Z" },
      },
    ],
    [
      "a conversation with only its id, an owner's name and values that do not fit",
      {
        conversation_uuid: "c1",
        owner_name: "Ana",
        participants: "junk",
        mode: "other",
        metadata: { mode: "bogus" },
        active_turn: { name: "no id" },
      },
      {
        id: "c1",
        title: "",
        preview: null,
        messageCount: 0,
        updatedAt: null,
        isOwner: false,
        role: "viewer",
        owner: { userUuid: "", name: "Ana" },
        participants: [],
        participantCount: 0,
        mode: null,
        surface: null,
        activeTurn: null,
      },
    ],
    [
      "a conversation with nothing but its id",
      { conversation_uuid: "c2" },
      {
        id: "c2",
        title: "",
        preview: null,
        messageCount: 0,
        updatedAt: null,
        isOwner: false,
        role: "viewer",
        owner: null,
        participants: [],
        participantCount: 0,
        mode: null,
        surface: null,
        activeTurn: null,
      },
    ],
  ])("%s", (_n, raw, decoded) => {
    expect(v.parse(conversationSchema, raw)).toEqual(decoded);
  });

  it.each([
    [
      "an answer's metadata under the newer names",
      {
        renderer: "table",
        pending_action: { workflow_type: "runner.restart", input: { group: "g1" }, title: "Restart", summary: "Restarts g1" },
        action: { workflow_type: "other" },
        citations: [
          { title: "", url: "https://a.example" },
          { title: "no address", url: "" },
        ],
        reasoning_trace: [
          { type: "phase", phase: "plan" },
          { kind: "phase", name: "act" },
          { kind: "tool_call", name: "search", arguments: { q: 1 }, ok: false, summary: "none" },
          { kind: "tool_call_start", name: "fetch", args: { u: 2 }, arguments: { u: 3 } },
        ],
        trace: [{ kind: "thought", text: "older" }],
        suggestions: ["Next?", "", 3],
        model: "m1",
        provider: "p1",
        token_usage: { total_tokens: 9 },
        usage: { input_tokens: 1 },
        zan_workflow_uuid: "zw",
        workflow_id: "other",
        author: { kind: "member", user_uuid: "u1", user: "old", name: "Ana" },
        on_behalf_of: "Bo",
        on_behalf_of_name: "Other",
        event: {
          kind: "plan_approved",
          event_key: "k1",
          key: "k2",
          time: "2026-12-01T10:00:00Z",
          created_at: "2026-11-01T00:00:00Z",
          actor_name: "Ana",
          actor: "u1",
          refs: { run_uuid: "r1", pr_url: "", session_uuid: 5, other: "x" },
          verified: true,
          content: "Approved",
          data: { n: 1 },
        },
        conversation_event: { kind: "note" },
        steer: "stop",
        steering: "add",
        working_set: { files: ["a"] },
      },
      {
        renderer: "table",
        pendingAction: { workflowType: "runner.restart", input: { group: "g1" }, title: "Restart", summary: "Restarts g1" },
        citations: [{ title: "https://a.example", url: "https://a.example" }],
        trace: [
          { kind: "phase", name: "plan" },
          { kind: "phase", name: "act" },
          { kind: "tool", name: "search", args: { q: 1 }, ok: false, summary: "none" },
          { kind: "tool", name: "fetch", args: { u: 2 }, ok: null, summary: null },
        ],
        suggestions: ["Next?"],
        model: "m1",
        provider: "p1",
        tokens: { input: 0, output: 0, total: 9 },
        workflowId: "zw",
        author: { kind: "member", userUuid: "u1", name: "Ana" },
        onBehalfOf: "Bo",
        event: {
          kind: "plan_approved",
          key: "k1",
          time: "2026-12-01T10:00:00Z",
          actor: "Ana",
          refs: { run_uuid: "r1" },
          verified: true,
          content: "Approved",
          data: { n: 1 },
        },
        steer: "stop",
        workingSet: { files: ["a"] },
      },
    ],
    [
      "an answer's metadata under the older names",
      {
        action: { workflow_type: null, input: "junk" },
        trace: [
          { kind: "thought", text: "hmm" },
          { kind: "tool", name: "list" },
        ],
        usage: { input_tokens: 2, output_tokens: 5, total_tokens: 10 },
        workflow_id: "w2",
        author: { kind: "robot", user: "u9" },
        on_behalf_of_name: "Cy",
        conversation_event: { kind: "note", key: "k2", created_at: "2026-11-01T00:00:00Z", actor: "u1" },
        steering: "add",
      },
      {
        ...emptyMeta(),
        pendingAction: { workflowType: null, input: {}, title: null, summary: null },
        trace: [
          { kind: "thought", text: "hmm" },
          { kind: "tool", name: "list", args: null, ok: null, summary: null },
        ],
        tokens: { input: 2, output: 5, total: 10 },
        workflowId: "w2",
        author: { kind: null, userUuid: "u9", name: null },
        onBehalfOf: "Cy",
        event: { kind: "note", key: "k2", time: "2026-11-01T00:00:00Z", actor: "u1", refs: {}, verified: false, content: "", data: {} },
        steer: "add",
      },
    ],
    [
      "metadata of which nothing fits",
      {
        pending_action: "restart",
        reasoning_trace: [{ kind: "bogus" }, "thought"],
        citations: "none",
        token_usage: { input_tokens: "3", output_tokens: null },
        author: "Ana",
        event: { kind: "party" },
        steer: "pause",
      },
      emptyMeta(),
    ],
    ["metadata that is no object", ["a"], emptyMeta()],
    ["usage and a trace written as null", { usage: null, trace: null }, emptyMeta()],
    ["usage with only the output", { usage: { output_tokens: 4 } }, { ...emptyMeta(), tokens: { input: 0, output: 4, total: 4 } }],
    ["usage with only the input", { token_usage: { input_tokens: 6 } }, { ...emptyMeta(), tokens: { input: 6, output: 0, total: 6 } }],
    ["usage written as text", { usage: "12 tokens" }, emptyMeta()],
  ])("%s", (_n, raw, decoded) => {
    expect(v.parse(metaSchema, raw)).toEqual(decoded);
  });

  const m = (id: string) => ({ message_uuid: id, role: "user", content: id });
  it.each([
    [
      "its own first and last, and more after",
      { messages: [m("1"), m("2")], first_message_uuid: "f", last_message_uuid: "l", has_more_after: true },
      ["1", "2"],
      "f",
      "l",
      false,
      true,
    ],
    ["the older names", { items: [m("1")], first: "a", last: "b", has_more_before: true }, ["1"], "a", "b", true, false],
    ["first and last from its messages", { messages: [m("1"), m("2"), m("3")], items: [m("9")] }, ["1", "2", "3"], "1", "3", false, false],
    ["messages that are no list, items that are", { messages: "junk", items: [m("4")] }, ["4"], "4", "4", false, false],
    ["nothing", {}, [], null, null, false, false],
  ])("a page of messages: %s", (_n, raw, ids, first, last, hasMoreBefore, hasMoreAfter) => {
    const page = v.parse(pageSchema, raw);
    expect(page.messages.map((x) => x.id)).toEqual(ids);
    expect(page).toMatchObject({ first, last, hasMoreBefore, hasMoreAfter });
  });

  it("a message's own fields, numbers read as text and its metadata as no object", () => {
    expect(
      v.parse(messageSchema, { message_uuid: 5, role: "assistant", content: 12, created_at: "2026-12-01T10:00:00Z", metadata: "x" }),
    ).toEqual({
      id: "5",
      role: "assistant",
      content: "12",
      createdAt: "2026-12-01T10:00:00Z",
      metadata: emptyMeta(),
    });
  });

  it.each([
    ["member", "member"],
    ["end_user", "end_user"],
    ["zan", "zan"],
    ["system", "system"],
    ["bot", null],
  ])("an author of the kind %s", (kind, read) => {
    expect(v.parse(metaSchema, { author: { kind } }).author).toEqual({ kind: read, userUuid: null, name: null });
  });

  // Shared conversations are polled more often.
  it.each([
    ["own, with nobody else", { is_owner: true }, false],
    ["own, with one other", { is_owner: true, participant_count: 1 }, true],
    ["someone else's", { is_owner: false }, true],
  ])("shared: %s", (_n, raw, shared) => {
    expect(isShared(decodeConversation(raw))).toBe(shared);
  });
});
