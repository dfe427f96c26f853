// Reading chat events: where an event belongs, what it answers, and the relay's channel records.
import { Kind } from "./kinds";
import { isHex64, type NostrEvent } from "./nostr";
import { cutText } from "../../../lib/text";
import { channelUuid } from "./text";

type Tags = readonly (readonly string[])[];

const firstValue = (tags: Tags, name: string): string | undefined => tags.find((t) => t[0] === name && t.length > 1)?.[1];

/** The channel an event belongs to: its first "h" tag. */
export const eventChannel = (e: Pick<NostrEvent, "tags">): string | undefined => firstValue(e.tags, "h");

/** The event a reaction, deletion, edit or pin is about: of a reaction its last valid "e" tag, else the first. */
export function eventTarget(e: Pick<NostrEvent, "kind" | "tags">): string | undefined {
  const ids = e.tags.filter((t) => t[0] === "e" && isHex64(t[1])).map((t) => t[1]);
  return e.kind === Kind.reaction ? ids[ids.length - 1] : ids[0];
}

/** The thread a message is in: its root and the message it answers. */
export function eventThread(e: Pick<NostrEvent, "tags">): { root?: string; parent?: string } {
  const marked = (marker: string) => e.tags.find((t) => t[0] === "e" && t.length >= 4 && t[3] === marker)?.[1];
  const parent = marked("reply");
  const root = marked("root") ?? parent;
  return { ...(root !== undefined && { root }), ...(parent !== undefined && { parent }) };
}

export type ChannelType = "stream" | "forum" | "dm" | "workflow";
const CHANNEL_TYPES: readonly string[] = ["stream", "forum", "dm", "workflow"];

export interface ChannelMetadata {
  id: string;
  type?: ChannelType;
  private: boolean;
  visibility: "dm" | "private" | "open";
  name: string;
  topic: string;
  archived: boolean;
  participants: string[];
}

function distinctKeys(tags: Tags): string[] {
  return [...new Set(tags.filter((t) => t[0] === "p" && isHex64(t[1])).map((t) => t[1]))];
}

/** A channel's description as the relay publishes it; null when it names no channel. */
export function readChannelMetadata(e: Pick<NostrEvent, "tags">): ChannelMetadata | null {
  const id = channelUuid(firstValue(e.tags, "d"));
  if (!id) return null;
  const t = firstValue(e.tags, "t");
  const type = t !== undefined && CHANNEL_TYPES.includes(t) ? (t as ChannelType) : undefined;
  const isPrivate = e.tags.some((tag) => tag[0] === "private");
  return {
    id,
    ...(type && { type }),
    private: isPrivate,
    visibility: type === "dm" ? "dm" : isPrivate ? "private" : "open",
    name: cutText((firstValue(e.tags, "name") ?? "").trim(), 128),
    topic: cutText(firstValue(e.tags, "topic") ?? "", 256),
    archived: e.tags.some((tag) => tag[0] === "archived" && tag[1] === "true"),
    participants: distinctKeys(e.tags),
  };
}

export type ChannelRole = "owner" | "admin";

/** A channel's roles: member key → "owner" or "admin" (owner when a tag says both). */
export function readChannelRoles(e: Pick<NostrEvent, "tags">): { id: string; roles: Map<string, ChannelRole> } | null {
  const id = channelUuid(firstValue(e.tags, "d"));
  if (!id) return null;
  const roles = new Map<string, ChannelRole>();
  for (const tag of e.tags) {
    if (tag[0] !== "p" || !isHex64(tag[1])) continue;
    const rest = tag.slice(2);
    const role: ChannelRole | null = rest.includes("owner") ? "owner" : rest.includes("admin") ? "admin" : null;
    if (role && roles.get(tag[1]) !== "owner") roles.set(tag[1], role);
  }
  return { id, roles };
}

/** A channel's member list. */
export function readChannelMembers(e: Pick<NostrEvent, "tags">): { id: string; members: string[] } | null {
  const id = channelUuid(firstValue(e.tags, "d"));
  return id ? { id, members: distinctKeys(e.tags) } : null;
}

/** A relay's answer text "response:" + a JSON object (the new direct-message channel, for one). */
export function readRelayResponse(message: string): Record<string, unknown> | null {
  if (!message.startsWith("response:")) return null;
  try {
    const v = JSON.parse(message.slice("response:".length));
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}
