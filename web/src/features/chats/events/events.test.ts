import { describe, expect, it } from "vitest";
import { getEventHash, verifyEvent as toolsVerify } from "nostr-tools/pure";
import { makeMember } from "../test/members";
import {
  buildChannelEdit,
  buildDelete,
  buildDmOpen,
  buildEdit,
  buildMessage,
  buildPin,
  buildReaction,
  buildTyping,
  EventRuleError,
} from "./build";
import { completeTemplate, eventId, verifyEvent } from "./nostr";
import {
  eventChannel,
  eventTarget,
  eventThread,
  readChannelMembers,
  readChannelMetadata,
  readChannelRoles,
  readRelayResponse,
} from "./read";

const CH = "0B6F3C1E-8C1A-4D3E-9F00-5A7B2C9D1E42";
const ch = CH.toLowerCase();
const A = "a".repeat(64);
const B = "b".repeat(64);
const C = "c".repeat(64);

const fails = (f: () => unknown) => {
  try {
    f();
  } catch (e) {
    return e instanceof EventRuleError ? e.message : `not a rule error: ${String(e)}`;
  }
  return "passed";
};

describe("event ids and signatures", () => {
  it("hash every escape the way peers do", () => {
    const member = makeMember();
    const content = 'line\nquote" back\\ \u0001 \u007f é / \u2028 😀';
    const e = member.sign({ kind: 9, content, tags: [["h", ch], [], ["x", "\t\r\b\f"]], created_at: 0 });
    expect(eventId(e)).toBe(getEventHash(e));
    expect(verifyEvent(e)).toBe(true);
  });

  it("turn lone surrogates into U+FFFD before signing, so the signer's UTF-8 hash matches ours", () => {
    const t = completeTemplate({ kind: 9, content: "a\uD800b", tags: [["x", "\uDC00"]] }, 1_700_000_000_999);
    expect(t).toEqual({ kind: 9, content: "a\uFFFDb", tags: [["x", "\uFFFD"]], created_at: 1_700_000_000 });
  });

  it("reject what a peer's library also rejects", () => {
    const e = makeMember().sign({ kind: 1, content: "x", tags: [], created_at: 5 });
    const cases = [
      { ...e, content: "y" },
      { ...e, created_at: 6 },
      { ...e, created_at: -1 },
      { ...e, sig: e.sig.slice(2) + "00" },
      { ...e, pubkey: e.pubkey.toUpperCase() },
      { ...e, id: e.id.slice(1) },
      null,
      "event",
      { ...e, tags: "[]" },
    ];
    for (const c of cases) expect(verifyEvent(c)).toBe(false);
    expect(verifyEvent({ ...e, sig: e.sig.toUpperCase() })).toBe(toolsVerify({ ...e, sig: e.sig.toUpperCase() }));
  });
});

describe("building chat events", () => {
  it("builds a message with its reply, mentions, attachments and extra tags in order", () => {
    const t = buildMessage({
      channelId: CH,
      content: "hi",
      replyTo: { id: B, root: A },
      mentions: [C.toUpperCase(), C, A],
      attachments: [{ url: "https://m.example/x", mimeType: "image/png", sha256: A, size: 10, name: "p.png" }],
      tags: [["client", "vistrel"]],
    });
    expect(t).toEqual({
      kind: 9,
      content: "hi",
      tags: [
        ["h", ch],
        ["e", A, "", "root"],
        ["e", B, "", "reply"],
        ["p", C],
        ["p", A],
        ["imeta", "url https://m.example/x", "m image/png", `x ${A}`, "size 10", "filename p.png"],
        ["client", "vistrel"],
      ],
    });
    expect(buildMessage({ channelId: ch, content: "r", replyTo: { id: B } }).tags).toEqual([
      ["h", ch],
      ["e", B, "", "reply"],
    ]);
    expect(buildMessage({ channelId: ch, content: "r", replyTo: { id: B, root: B } }).tags).toEqual([
      ["h", ch],
      ["e", B, "", "reply"],
    ]);
    expect(
      buildMessage({
        channelId: ch,
        content: " ",
        attachments: [{ url: "u", mimeType: "text/plain", sha256: A, size: 1 }],
      }).content,
    ).toBe(" ");
  });

  it.each([
    ["message_empty", () => buildMessage({ channelId: ch, content: " \n\t" })],
    ["message_too_large", () => buildMessage({ channelId: ch, content: "é".repeat(32_769) })],
    ["channel_id_invalid", () => buildMessage({ channelId: "general", content: "x" })],
    ["mention_invalid", () => buildMessage({ channelId: ch, content: "x", mentions: ["abc"] })],
    ["tag_invalid", () => buildMessage({ channelId: ch, content: "x", tags: [["p", A]] })],
    ["tag_invalid", () => buildMessage({ channelId: ch, content: "x", tags: [[]] })],
    ["tag_invalid", () => buildMessage({ channelId: ch, content: "x", tags: [["a", 1 as unknown as string]] })],
    ["reaction_target_invalid", () => buildReaction("e1", "+")],
    ["reaction_invalid", () => buildReaction(A, "")],
    ["reaction_invalid", () => buildReaction(A, "😀".repeat(65))],
    ["delete_target_invalid", () => buildDelete("x")],
    ["edit_target_invalid", () => buildEdit(ch, "x", "new")],
    ["message_empty", () => buildEdit(ch, A, "  ")],
    ["message_too_large", () => buildEdit(ch, A, "x".repeat(65_537))],
    ["channel_name_invalid", () => buildChannelEdit(ch, { name: "   " })],
    ["channel_name_invalid", () => buildChannelEdit(ch, { name: "n".repeat(129) })],
    ["channel_edit_empty", () => buildChannelEdit(ch, {})],
    ["pin_target_invalid", () => buildPin(ch, "x")],
    ["participant_invalid", () => buildDmOpen([A, "nope"])],
    ["dm_participants_invalid: 1-8 other members", () => buildDmOpen([])],
    ["dm_participants_invalid: 1-8 other members", () => buildDmOpen([..."123456789"].map((d) => d.repeat(64)))],
  ])("fails with %s", (code, build) => {
    expect(fails(build)).toBe(code);
  });

  it("accepts the limits themselves", () => {
    expect(fails(() => buildMessage({ channelId: ch, content: "x".repeat(65_536) }))).toBe("passed");
    expect(fails(() => buildReaction(A, "😀".repeat(64)))).toBe("passed");
    expect(fails(() => buildChannelEdit(ch, { name: "n".repeat(128) }))).toBe("passed");
    expect(fails(() => buildDmOpen([..."12345678"].map((d) => d.repeat(64))))).toBe("passed");
  });

  it("builds the other events with their tags", () => {
    expect(buildReaction(A.toUpperCase(), "👍")).toEqual({ kind: 7, content: "👍", tags: [["e", A]] });
    expect(buildDelete(A)).toEqual({ kind: 5, content: "", tags: [["e", A]] });
    expect(buildDelete(A, CH)).toEqual({
      kind: 5,
      content: "",
      tags: [
        ["e", A],
        ["h", ch],
      ],
    });
    expect(buildEdit(CH, A, "new")).toEqual({
      kind: 40003,
      content: "new",
      tags: [
        ["h", ch],
        ["e", A],
      ],
    });
    expect(buildTyping(CH)).toEqual({ kind: 20002, content: "", tags: [["h", ch]] });
    expect(buildPin(CH, A)).toEqual({
      kind: 40004,
      content: "",
      tags: [
        ["h", ch],
        ["e", A],
      ],
    });
    expect(buildDmOpen([C, A.toUpperCase(), A, B])).toEqual({
      kind: 41010,
      content: "",
      tags: [
        ["p", A],
        ["p", B],
        ["p", C],
      ],
    });
    expect(
      buildChannelEdit(CH, {
        name: "  General  ",
        about: ` ${"a".repeat(600)} `,
        topic: "😀".repeat(513),
        archived: false,
        visibility: "private",
      }),
    ).toEqual({
      kind: 9002,
      content: "",
      tags: [
        ["h", ch],
        ["name", "General"],
        ["about", "a".repeat(512)],
        ["topic", "😀".repeat(512)],
        ["archived", "false"],
        ["visibility", "private"],
      ],
    });
  });
});

describe("reading chat events", () => {
  it("finds the channel, the target and the thread", () => {
    expect(
      eventChannel({
        tags: [
          ["e", A],
          ["h", "first"],
          ["h", "second"],
        ],
      }),
    ).toBe("first");
    const tags = [
      ["e", "short"],
      ["e", A],
      ["e", B],
      ["e", "x"],
    ];
    expect(eventTarget({ kind: 7, tags })).toBe(B);
    expect(eventTarget({ kind: 5, tags })).toBe(A);
    expect(eventTarget({ kind: 7, tags: [] })).toBeUndefined();
    expect(
      eventThread({
        tags: [
          ["e", A, "", "root"],
          ["e", B, "", "reply"],
        ],
      }),
    ).toEqual({ root: A, parent: B });
    expect(eventThread({ tags: [["e", B, "", "reply"]] })).toEqual({ root: B, parent: B });
    expect(
      eventThread({
        tags: [
          ["e", B, "reply"],
          ["e", A],
        ],
      }),
    ).toEqual({});
  });

  it("reads channel metadata", () => {
    expect(
      readChannelMetadata({
        tags: [
          ["d", CH],
          ["t", "forum"],
          ["private"],
          ["name", `  ${"n".repeat(130)} `],
          ["topic", "t".repeat(300)],
          ["archived", "true"],
          ["p", A],
          ["p", A],
          ["p", "bad"],
          ["p", B],
        ],
      }),
    ).toEqual({
      id: ch,
      type: "forum",
      private: true,
      visibility: "private",
      name: "n".repeat(128),
      topic: "t".repeat(256),
      archived: true,
      participants: [A, B],
    });
    expect(readChannelMetadata({ tags: [["d", ch], ["t", "dm"], ["private"]] })).toMatchObject({ visibility: "dm", type: "dm" });
    expect(
      readChannelMetadata({
        tags: [
          ["d", ch],
          ["t", "lobby"],
          ["archived", "yes"],
        ],
      }),
    ).toEqual({
      id: ch,
      private: false,
      visibility: "open",
      name: "",
      topic: "",
      archived: false,
      participants: [],
    });
    expect(readChannelMetadata({ tags: [["d", "not-a-uuid"]] })).toBeNull();
  });

  it("reads roles and members", () => {
    const roles = readChannelRoles({
      tags: [
        ["d", ch],
        ["p", A, "admin"],
        ["p", B, "x", "owner"],
        ["p", C, "member"],
        ["p", A, "owner"],
        ["p", B, "admin"],
      ],
    });
    expect(roles && Object.fromEntries(roles.roles)).toEqual({ [A]: "owner", [B]: "owner" });
    expect(
      readChannelMembers({
        tags: [
          ["d", ch],
          ["p", A],
          ["p", B],
          ["p", A],
          ["p", "x"],
        ],
      }),
    ).toEqual({ id: ch, members: [A, B] });
    expect(readChannelMembers({ tags: [] })).toBeNull();
  });

  it.each([
    ['response:{"channel_id":"x"}', { channel_id: "x" }],
    ["response:[1]", null],
    ["response:nope", null],
    ['duplicate: {"a":1}', null],
  ])("reads the relay answer %s", (message, expected) => {
    expect(readRelayResponse(message)).toEqual(expected);
  });
});
