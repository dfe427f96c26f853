// The chat's media server: uploads and downloads authorized by a signed event, files addressed by
// their SHA-256. The server lives at the relay's own host.
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex } from "@noble/hashes/utils.js";
import { systemClock, type Clock } from "../../../lib/clock";
import { Kind } from "../events/kinds";
import type { EventTemplate, NostrEvent } from "../events/nostr";
import { MediaRejectedError } from "./errors";
import type { Attachment } from "./imeta";
import { prepareUpload, type Redraw } from "./prepare";

const HEX64 = /^[0-9a-f]{64}$/i;

/** "https://" + the relay's host for a secure relay, else "http://" + its host. */
export function mediaOrigin(relayUrl: string): string {
  const url = new URL(relayUrl);
  const secure = url.protocol === "wss:" || url.protocol === "https:";
  return (secure ? "https://" : "http://") + url.host.toLowerCase();
}

/** An authorization's lifetime in whole seconds, 30 to 3600. */
export function authLifetime(seconds = 300): number {
  const s = Number.isFinite(seconds) ? Math.trunc(seconds) : 300;
  return Math.min(3600, Math.max(30, s));
}

const expiration = (nowMs: number, lifetime?: number) => String(Math.floor(nowMs / 1000) + authLifetime(lifetime));

export function uploadAuthTemplate(hash: string, nowMs: number, lifetime?: number): EventTemplate {
  if (!HEX64.test(hash)) throw new Error("sha256_invalid");
  return {
    kind: Kind.blossomAuth,
    content: "Upload",
    tags: [
      ["t", "upload"],
      ["x", hash.toLowerCase()],
      ["expiration", expiration(nowMs, lifetime)],
    ],
  };
}

/** The server as an authorization names it: a host, lower-cased. */
export function authServer(server: string): string {
  let s = server.trim();
  if (!s) throw new Error("blossom_get_server_missing");
  if (s.includes("://")) {
    try {
      s = new URL(s).host;
    } catch {
      throw new Error("blossom_get_server_invalid");
    }
    if (!s) throw new Error("blossom_get_server_invalid");
  }
  return s.split("/")[0].toLowerCase();
}

export function downloadAuthTemplate(server: string, nowMs: number, options: { sha256?: string; lifetime?: number } = {}): EventTemplate {
  const host = authServer(server);
  if (options.sha256 !== undefined && !HEX64.test(options.sha256)) throw new Error("sha256_invalid");
  const tags = [
    ["t", "get"],
    ["expiration", expiration(nowMs, options.lifetime)],
    ["server", host],
  ];
  if (options.sha256 !== undefined) tags.push(["x", options.sha256.toLowerCase()]);
  return { kind: Kind.blossomAuth, content: "Get", tags };
}

export function authorizationHeader(event: NostrEvent): string {
  const bytes = new TextEncoder().encode(JSON.stringify(event));
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `Nostr ${btoa(binary)}`;
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (subtle) return bytesToHex(new Uint8Array(await subtle.digest("SHA-256", bytes as BufferSource)));
  return bytesToHex(sha256(bytes));
}

// -------------------------------------------------------------- upload

const failed = (detail: string) => new MediaRejectedError(`attachment_upload_failed: ${detail}`, "upload-failed");

/** The attachment a media server's answer describes, or the refusal it means. */
export function readUploadAnswer(status: number, text: string, sent: { name: string; sha256: string }): Attachment {
  if (status === 413) throw new MediaRejectedError("attachment_too_large: relay", "too-large");
  if (status === 415) throw new MediaRejectedError("attachment_media_type: relay", "media-type");
  if (status === 422) throw new MediaRejectedError(`attachment_rejected: ${text.slice(0, 200).trim()}`, "rejected");
  if (status < 200 || status > 299) throw failed(`${status} ${text}`);
  let d: Record<string, unknown>;
  try {
    d = JSON.parse(text);
  } catch {
    throw failed("invalid json");
  }
  if (
    !d ||
    typeof d !== "object" ||
    typeof d.url !== "string" ||
    typeof d.sha256 !== "string" ||
    typeof d.type !== "string" ||
    typeof d.size !== "number"
  ) {
    throw failed("descriptor missing url/sha256/type/size");
  }
  const hash = d.sha256.toLowerCase();
  // The message names the file by this hash: one the server did not store would point at nothing.
  if (hash !== sent.sha256) throw failed("descriptor sha256 differs from the file sent");
  const a: Attachment = { url: d.url, mimeType: d.type, sha256: hash, size: d.size, name: sent.name };
  for (const key of ["dim", "blurhash", "thumb"] as const) if (typeof d[key] === "string") a[key] = d[key] as string;
  if (typeof d.duration === "number") a.duration = d.duration;
  return a;
}

/** What the upload needs of a file (a browser File has it). */
export interface FileLike {
  name: string;
  size: number;
  type: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export type MediaFetch = (url: string, init: RequestInit) => Promise<Response>;

export interface MediaServerAccess {
  relayUrl: string;
  sign: (template: EventTemplate) => Promise<NostrEvent>;
  fetch: MediaFetch;
  clock?: Clock;
}

export interface UploadOptions {
  redraw: Redraw;
  keepMetadata?: boolean;
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
}

/** Reads, prepares and uploads one file; answers the attachment to put in the message. */
export async function uploadFile(file: FileLike, access: MediaServerAccess, options: UploadOptions): Promise<Attachment> {
  const clock = access.clock ?? systemClock;
  const { signal } = options;
  const stop = () => {
    if (signal?.aborted) throw new DOMException("The upload was cancelled.", "AbortError");
  };
  let raw: Uint8Array;
  try {
    raw = new Uint8Array(await file.arrayBuffer());
  } catch {
    throw new MediaRejectedError("attachment_unreadable", "unreadable");
  }
  stop();
  const prepared = await prepareUpload(raw, file.type || "application/octet-stream", options);
  stop();
  const hash = await sha256Hex(prepared.bytes);
  const auth = await access.sign(uploadAuthTemplate(hash, clock.now()));
  stop();
  options.onProgress?.(0.1);
  let response: Response;
  try {
    response = await access.fetch(`${mediaOrigin(access.relayUrl)}/upload`, {
      method: "PUT",
      headers: { Authorization: authorizationHeader(auth), "X-SHA-256": hash, "Content-Type": prepared.type },
      body: prepared.bytes as BodyInit,
      signal,
    });
  } catch {
    stop();
    throw failed("0 network error");
  }
  const text = await response.text().catch(() => "");
  stop();
  const attachment = readUploadAnswer(response.status, text, { name: file.name, sha256: hash });
  options.onProgress?.(1);
  return attachment;
}

// -------------------------------------------------------------- download

/**
 * The authorized GET of an attachment. The authorization is only ever sent to the chat's own
 * media server: an address elsewhere is refused ("media_url_foreign"), not fetched.
 */
export async function downloadAttachment(
  attachment: Pick<Attachment, "url" | "sha256">,
  access: MediaServerAccess,
  signal?: AbortSignal,
): Promise<Uint8Array> {
  let target: URL;
  try {
    target = new URL(attachment.url);
  } catch {
    throw new Error("media_url_foreign");
  }
  if (target.origin !== mediaOrigin(access.relayUrl)) throw new Error("media_url_foreign");
  const clock = access.clock ?? systemClock;
  const auth = await access.sign(downloadAuthTemplate(new URL(access.relayUrl).host, clock.now(), { sha256: attachment.sha256 }));
  const response = await access.fetch(target.href, { method: "GET", headers: { Authorization: authorizationHeader(auth) }, signal });
  if (!response.ok) throw new Error(`media_get_failed: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}
