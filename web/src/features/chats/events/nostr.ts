// Signed relay events: their id, their check, and the shapes the relay client passes around.
import { schnorr } from "@noble/curves/secp256k1.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex, hexToBytes } from "@noble/hashes/utils.js";
import type { NostrEvent } from "../../../native/contract";

// A signed event is the shape the native signer answers; the relay client passes the same one around.
export type { NostrEvent };

/** What a signer is asked to sign; missing members take their defaults when it is signed. */
export interface EventTemplate {
  kind: number;
  content?: string;
  tags?: string[][];
  created_at?: number;
}

/** A relay filter; tag filters are written "#" + the tag's letter. */
export interface Filter {
  ids?: string[];
  authors?: string[];
  kinds?: number[];
  since?: number;
  until?: number;
  limit?: number;
  [tag: `#${string}`]: string[] | undefined;
}

/** Signs and, where it can, encrypts to the member's own key; the keys stay with the signer. */
export interface Signer {
  readonly publicKey: string;
  sign(template: Required<EventTemplate>): Promise<NostrEvent>;
  encryptToSelf?(plaintext: string): Promise<string>;
  decryptFromSelf?(payload: string): Promise<string>;
}

const HEX64 = /^[0-9a-f]{64}$/;
const HEX128 = /^[0-9a-fA-F]{128}$/;

/** 64 lower-case hexadecimal characters: an event id or an x-only public key. */
export const isHex64 = (value: unknown): value is string => typeof value === "string" && HEX64.test(value);

const encoder = new TextEncoder();

/** The text whose SHA-256 is the event id: the standard JSON writer gives exactly the escapes peers use. */
export function canonicalEventText(e: Pick<NostrEvent, "pubkey" | "created_at" | "kind" | "tags" | "content">): string {
  return JSON.stringify([0, e.pubkey, e.created_at, e.kind, e.tags, e.content]);
}

export function eventId(e: Pick<NostrEvent, "pubkey" | "created_at" | "kind" | "tags" | "content">): string {
  return bytesToHex(sha256(encoder.encode(canonicalEventText(e))));
}

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const isTags = (v: unknown): v is string[][] =>
  Array.isArray(v) && v.every((tag) => Array.isArray(tag) && tag.every((item) => typeof item === "string"));

/** The shape of a signed event, without checking its id or signature. */
export function hasEventShape(value: unknown): value is NostrEvent {
  if (!value || typeof value !== "object") return false;
  const e = value as Record<string, unknown>;
  return (
    isHex64(e.id) &&
    isHex64(e.pubkey) &&
    typeof e.sig === "string" &&
    HEX128.test(e.sig) &&
    isCount(e.created_at) &&
    isCount(e.kind) &&
    isTags(e.tags) &&
    typeof e.content === "string"
  );
}

/** True when the event's id is the hash of its contents and its signature is the author's. */
export function verifyEvent(value: unknown): value is NostrEvent {
  if (!hasEventShape(value)) return false;
  if (eventId(value) !== value.id) return false;
  try {
    return schnorr.verify(hexToBytes(value.sig), hexToBytes(value.id), hexToBytes(value.pubkey));
  } catch {
    return false;
  }
}

/**
 * The check the relay client runs on every event it receives. A relay sends the same events again
 * after a reconnection or an empty-answer retry: a signature already verified for an id is not
 * verified again (the id is still recomputed, so a changed event never passes).
 */
export class EventVerifier {
  private seen = new Set<string>();
  constructor(private readonly capacity = 20_000) {}

  verify(value: unknown): value is NostrEvent {
    if (!hasEventShape(value) || eventId(value) !== value.id) return false;
    const key = value.id + value.sig.toLowerCase() + value.pubkey;
    if (this.seen.has(key)) return true;
    let ok = false;
    try {
      ok = schnorr.verify(hexToBytes(value.sig), hexToBytes(value.id), hexToBytes(value.pubkey));
    } catch {
      ok = false;
    }
    if (ok) {
      if (this.seen.size >= this.capacity) this.seen.clear();
      this.seen.add(key);
    }
    return ok;
  }
}

/** Ephemeral kinds: relays pass them on without keeping them, and answer no OK. */
export const isEphemeralKind = (kind: number) => kind >= 20_000 && kind < 30_000;

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/**
 * A lone UTF-16 half becomes U+FFFD: the signer hashes UTF-8 text, so a text that cannot be
 * UTF-8 would be signed under an id the page cannot reproduce.
 */
export const wellFormed = (text: string) => text.replace(LONE_SURROGATE, "\uFFFD");

/** The template with its defaults in place: empty content and tags, the time now in seconds. */
export function completeTemplate(template: EventTemplate, nowMs: number): Required<EventTemplate> {
  return {
    kind: template.kind,
    content: wellFormed(template.content ?? ""),
    tags: (template.tags ?? []).map((tag) => tag.map((item) => wellFormed(String(item)))),
    created_at: template.created_at ?? Math.floor(nowMs / 1000),
  };
}
