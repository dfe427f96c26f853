// What the chat page needs from a native open's answer: the member's key, the relay, and the
// conversation the app put the member in, read from wherever the app's workflow left them.
import { cutText } from "../../../lib/text";

type Json = unknown;

const isObject = (value: Json): value is Record<string, Json> => typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * The first member of that name whose value is neither null nor "", depth first: an object's
 * own members before its members' values, objects and arrays alike, down to 4 levels below.
 */
export function findMember(value: Json, name: string, depth = 0): Json | undefined {
  if (depth > 4 || typeof value !== "object" || value === null) return undefined;
  if (isObject(value) && name in value) {
    const found = value[name];
    if (found !== null && found !== "" && found !== undefined) return found;
  }
  for (const child of Object.values(value)) {
    const found = findMember(child, name, depth + 1);
    if (found !== undefined) return found;
  }
  return undefined;
}

export interface ChatConversation {
  id: string;
  name: string;
  visibility?: "private" | "dm" | "open";
}

export interface OpenedChat {
  publicKey: string;
  relayUrl: string;
  bootstrap: Record<string, Json>;
  relayPublicKey?: string;
  audience?: "team" | "customers";
  conversationId?: string;
  conversation?: ChatConversation;
  whatsappBound?: boolean;
}

const CONVERSATION_ID = /^[A-Za-z0-9_.:-]{1,128}$/;
const HEX64 = /^[0-9a-f]{64}$/;

function readConversation(value: Json): ChatConversation | undefined {
  if (!isObject(value)) return undefined;
  const id = value.channel_id;
  if (typeof id !== "string" || id === "" || [...id].length > 128) return undefined;
  if (value.archived_at !== undefined && value.archived_at !== null) return undefined;
  const rawName = typeof value.name === "string" ? value.name.trim() : "";
  const name = rawName ? cutText(rawName, 80) : cutText(id, 8);
  const visibility = value.visibility;
  return {
    id,
    name,
    ...((visibility === "private" || visibility === "dm" || visibility === "open") && { visibility }),
  };
}

const text = (value: Json): string | undefined => (typeof value === "string" ? value : undefined);

export function readOpened(answer: { public_key: string; bootstrap: Json; state_data: Json }): OpenedChat {
  const state = answer.state_data;
  const bootstrap = isObject(answer.bootstrap) ? answer.bootstrap : {};
  const relayKey = text(findMember(state, "relay_public_key"))?.trim().toLowerCase();
  const audience = findMember(state, "audience");
  const conversationIdRaw = text(findMember(state, "conversation_id"))?.trim();
  const conversation = readConversation(findMember(state, "conversation"));
  const conversationId = conversationIdRaw && CONVERSATION_ID.test(conversationIdRaw) ? conversationIdRaw : conversation?.id;
  const channels = findMember(state, "channels");
  const whatsapp = isObject(channels) ? channels.whatsapp : undefined;
  const bound = isObject(whatsapp) ? whatsapp.bound : undefined;
  const relayUrl = text(findMember(state, "relay_url")) ?? text(bootstrap.relay_url) ?? "";
  return {
    publicKey: answer.public_key.trim().toLowerCase(),
    relayUrl,
    bootstrap,
    ...(relayKey && HEX64.test(relayKey) && { relayPublicKey: relayKey }),
    ...((audience === "team" || audience === "customers") && { audience }),
    ...(conversationId && { conversationId }),
    ...(conversation && { conversation }),
    ...(typeof bound === "boolean" && { whatsappBound: bound }),
  };
}
