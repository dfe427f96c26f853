// Attachments as a message carries them ("imeta" tags), read back, named and sized for display.
import { cutText } from "../../../lib/text";

export interface Attachment {
  url: string;
  mimeType: string;
  /** 64 lower-case hexadecimal characters. */
  sha256: string;
  size: number;
  name?: string;
  dim?: string;
  blurhash?: string;
  thumb?: string;
  alt?: string;
  duration?: number;
}

const HEX64 = /^[0-9a-f]{64}$/i;

/** The tag entries in their fixed order; a value that is blank or breaks a line is left out. */
export function imetaTag(a: Attachment): string[] {
  const entries: [string, string | number | undefined][] = [
    ["url", a.url],
    ["m", a.mimeType],
    ["x", a.sha256],
    ["size", a.size],
    ["dim", a.dim],
    ["blurhash", a.blurhash],
    ["thumb", a.thumb],
    ["alt", a.alt],
    ["duration", a.duration],
    ["filename", a.name],
  ];
  const tag = ["imeta"];
  for (const [key, raw] of entries) {
    if (raw === undefined || raw === null) continue;
    const value = String(raw).trim();
    if (value === "" || /[\r\n]/.test(value)) continue;
    tag.push(`${key} ${value}`);
  }
  return tag;
}

/** The attachments of a message: one per usable "imeta" tag. */
export function readAttachments(tags: readonly (readonly string[])[]): Attachment[] {
  const out: Attachment[] = [];
  for (const tag of tags) {
    if (tag[0] !== "imeta") continue;
    const fields = new Map<string, string>();
    for (const entry of tag.slice(1)) {
      if (typeof entry !== "string") continue;
      const blank = entry.indexOf(" ");
      if (blank <= 0) continue;
      const key = entry.slice(0, blank);
      if (!fields.has(key)) fields.set(key, entry.slice(blank + 1));
    }
    const url = fields.get("url");
    const mimeType = fields.get("m");
    const sha = fields.get("x");
    const size = Number(fields.get("size"));
    if (!url || !mimeType || !sha || !HEX64.test(sha) || !Number.isFinite(size) || size <= 0) continue;
    const a: Attachment = { url, mimeType, sha256: sha.toLowerCase(), size };
    for (const key of ["dim", "blurhash", "thumb", "alt"] as const) {
      const v = fields.get(key);
      if (v !== undefined) a[key] = v;
    }
    const name = fields.get("filename");
    if (name !== undefined) a.name = name;
    const duration = fields.get("duration");
    if (duration !== undefined && duration.trim() !== "" && Number.isFinite(Number(duration))) a.duration = Number(duration);
    out.push(a);
  }
  return out;
}

/** The name shown for an attachment: its file name, else the end of its address (or its hash), cut to 24. */
export function attachmentName(a: Attachment): string {
  if (a.name) return a.name;
  let last = "";
  try {
    last = decodeURIComponent(new URL(a.url).pathname.split("/").pop() ?? "");
  } catch {
    last = "";
  }
  return cutText(last || a.sha256, 24);
}

/** A byte count for people: "—", "n B", "n KB" (whole), "n.n MB". */
export function formatSize(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return "—";
  if (n < 1024) return `${n} B`;
  if (n < 1_048_576) return `${Math.round(n / 1024)} KB`;
  return `${(n / 1_048_576).toFixed(1)} MB`;
}
