// Templates of the chat's own events. Each builder checks its input and fails with the code the
// chat view maps to a text; the result still has to be signed.
import { imetaTag, type Attachment } from "../media/imeta";
import { Kind } from "./kinds";
import { isHex64, type EventTemplate } from "./nostr";
import { codePointLength, cutText } from "../../../lib/text";
import { channelUuid, utf8Length } from "./text";

/** A broken rule; the message is the code ("message_empty", "tag_invalid", ...). */
export class EventRuleError extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = "EventRuleError";
  }
}

const MAX_CONTENT_BYTES = 65_536;

function hex64(value: string, code: string): string {
  const lower = typeof value === "string" ? value.toLowerCase() : "";
  if (!isHex64(lower)) throw new EventRuleError(code);
  return lower;
}

function channel(id: string): string {
  const uuid = channelUuid(id);
  if (!uuid) throw new EventRuleError("channel_id_invalid");
  return uuid;
}

function checkedContent(content: string, mayBeBlank: boolean): string {
  if (!mayBeBlank && content.trim() === "") throw new EventRuleError("message_empty");
  if (utf8Length(content) > MAX_CONTENT_BYTES) throw new EventRuleError("message_too_large");
  return content;
}

export interface MessageInput {
  channelId: string;
  content: string;
  /** The message answered, and the root of its thread when that is another message. */
  replyTo?: { id: string; root?: string };
  mentions?: string[];
  attachments?: Attachment[];
  /** Further tags; they may not be "h", "e", "p" or "imeta", which the message sets itself. */
  tags?: string[][];
}

export function buildMessage(input: MessageInput): EventTemplate {
  const attachments = input.attachments ?? [];
  const content = checkedContent(input.content, attachments.length > 0);
  const tags: string[][] = [["h", channel(input.channelId)]];
  if (input.replyTo) {
    const { id, root } = input.replyTo;
    if (root === undefined || root === id) tags.push(["e", id, "", "reply"]);
    else tags.push(["e", root, "", "root"], ["e", id, "", "reply"]);
  }
  const mentioned = new Set<string>();
  for (const key of input.mentions ?? []) {
    const k = hex64(key, "mention_invalid");
    if (!mentioned.has(k)) tags.push(["p", k]);
    mentioned.add(k);
  }
  for (const a of attachments) tags.push(imetaTag(a));
  for (const tag of input.tags ?? []) {
    const ok =
      Array.isArray(tag) && tag.length > 0 && tag.every((t) => typeof t === "string") && !["h", "e", "p", "imeta"].includes(tag[0]);
    if (!ok) throw new EventRuleError("tag_invalid");
    tags.push([...tag]);
  }
  return { kind: Kind.message, content, tags };
}

export function buildReaction(target: string, reaction: string): EventTemplate {
  const id = hex64(target, "reaction_target_invalid");
  const n = codePointLength(reaction);
  if (n < 1 || n > 64) throw new EventRuleError("reaction_invalid");
  return { kind: Kind.reaction, content: reaction, tags: [["e", id]] };
}

export function buildDelete(target: string, channelId?: string | null): EventTemplate {
  const tags = [["e", hex64(target, "delete_target_invalid")]];
  if (channelId != null) tags.push(["h", channel(channelId)]);
  return { kind: Kind.delete, content: "", tags };
}

export function buildEdit(channelId: string, target: string, content: string): EventTemplate {
  const id = hex64(target, "edit_target_invalid");
  return {
    kind: Kind.edit,
    content: checkedContent(content, false),
    tags: [
      ["h", channel(channelId)],
      ["e", id],
    ],
  };
}

export function buildTyping(channelId: string): EventTemplate {
  return { kind: Kind.typing, content: "", tags: [["h", channel(channelId)]] };
}

export interface ChannelChanges {
  name?: string;
  about?: string;
  topic?: string;
  archived?: boolean;
  visibility?: string;
}

export function buildChannelEdit(channelId: string, changes: ChannelChanges): EventTemplate {
  const tags = [["h", channel(channelId)]];
  if (changes.name !== undefined) {
    const name = changes.name.trim();
    const n = codePointLength(name);
    if (n < 1 || n > 128) throw new EventRuleError("channel_name_invalid");
    tags.push(["name", name]);
  }
  if (changes.about !== undefined) tags.push(["about", cutText(changes.about.trim(), 512)]);
  if (changes.topic !== undefined) tags.push(["topic", cutText(changes.topic.trim(), 512)]);
  if (changes.archived !== undefined) tags.push(["archived", changes.archived ? "true" : "false"]);
  if (changes.visibility !== undefined) tags.push(["visibility", changes.visibility]);
  if (tags.length === 1) throw new EventRuleError("channel_edit_empty");
  return { kind: Kind.channelEdit, content: "", tags };
}

export function buildPin(channelId: string, target: string): EventTemplate {
  const id = hex64(target, "pin_target_invalid");
  return {
    kind: Kind.pin,
    content: "",
    tags: [
      ["h", channel(channelId)],
      ["e", id],
    ],
  };
}

export function buildDmOpen(participants: string[]): EventTemplate {
  const keys = [...new Set(participants.map((p) => hex64(p, "participant_invalid")))].sort();
  if (keys.length < 1 || keys.length > 8) throw new EventRuleError("dm_participants_invalid: 1-8 other members");
  return { kind: Kind.dmOpen, content: "", tags: keys.map((k) => ["p", k]) };
}
