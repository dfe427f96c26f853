// Removing what an image file says about where, when and with what it was taken (EXIF, XMP,
// comments, embedded thumbnails, colour profiles), keeping its pixels and animation byte for
// byte. Each function answers null for a file it cannot walk to its end.
import { ascii, PNG_SIGNATURE, pngChunks, u16be, u32le, type ImageFormat } from "./formats";

class Out {
  private parts: Uint8Array[] = [];
  private size = 0;
  push(bytes: Uint8Array | number[]): void {
    const b = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
    this.parts.push(b);
    this.size += b.length;
  }
  bytes(): Uint8Array {
    const out = new Uint8Array(this.size);
    let at = 0;
    for (const p of this.parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }
}

const isRestart = (m: number) => (m >= 0xd0 && m <= 0xd7) || m === 0x01;

export function stripJpeg(b: Uint8Array): Uint8Array | null {
  if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return null;
  const out = new Out();
  out.push([0xff, 0xd8]);
  let at = 2;
  while (at < b.length) {
    if (b[at] !== 0xff) return null;
    while (at < b.length && b[at] === 0xff) at++; // fill bytes
    if (at >= b.length) return null;
    const marker = b[at++];
    if (isRestart(marker)) {
      out.push([0xff, marker]);
      continue;
    }
    if (marker === 0xd9) {
      out.push([0xff, 0xd9]);
      return out.bytes();
    }
    if (marker === 0xd8 || marker === 0x00 || at + 2 > b.length) return null;
    const length = u16be(b, at);
    if (length < 2 || at + length > b.length) return null;
    const payload = b.subarray(at + 2, at + length);
    const segment = b.subarray(at - 2, at + length);
    at += length;
    if (marker === 0xe0) {
      // Only the JFIF header itself, with its thumbnail (and anything after it) gone.
      if (payload.length >= 14 && ascii(payload, 0, "JFIF\0")) {
        const header = payload.slice(0, 14);
        header[12] = 0;
        header[13] = 0;
        out.push([0xff, 0xe0, 0x00, 0x10]);
        out.push(header);
      }
      continue;
    }
    if (marker === 0xee) {
      // The Adobe segment tells how the colours are coded; without it the picture changes.
      if (payload.length === 12 && ascii(payload, 0, "Adobe")) out.push(segment);
      continue;
    }
    if ((marker >= 0xe1 && marker <= 0xed) || marker === 0xef || marker === 0xfe) continue;
    out.push(segment);
    if (marker === 0xda) {
      // Entropy-coded data runs to the next marker that is not a stuffed zero, a fill byte or a restart.
      const start = at;
      while (at < b.length) {
        if (b[at] === 0xff && at + 1 < b.length) {
          const next = b[at + 1];
          if (next !== 0x00 && next !== 0xff && !(next >= 0xd0 && next <= 0xd7)) break;
        }
        at++;
      }
      if (at >= b.length) return null;
      out.push(b.subarray(start, at));
    }
  }
  return null;
}

const PNG_KEPT = new Set(["cHRM", "gAMA", "sBIT", "sRGB", "bKGD", "hIST", "tRNS", "sPLT", "acTL", "fcTL", "fdAT"]);

export function stripPng(b: Uint8Array): Uint8Array | null {
  if (b.length < 8 || !PNG_SIGNATURE.every((v, i) => b[i] === v)) return null;
  const chunks = pngChunks(b);
  if (!chunks || chunks.at(-1)?.type !== "IEND") return null;
  const out = new Out();
  out.push(b.subarray(0, 8));
  for (const c of chunks) {
    const critical = (c.type.charCodeAt(0) & 0x20) === 0;
    if (critical || PNG_KEPT.has(c.type)) out.push(b.subarray(c.start, c.end));
  }
  return out.bytes();
}

const WEBP_KEPT = new Set(["VP8 ", "VP8L", "VP8X", "ALPH", "ANIM", "ANMF"]);
const VP8X_METADATA_FLAGS = 0x20 | 0x08 | 0x04; // colour profile, EXIF, XMP

export function stripWebp(b: Uint8Array): Uint8Array | null {
  if (b.length < 12 || !ascii(b, 0, "RIFF") || !ascii(b, 8, "WEBP")) return null;
  const end = 8 + u32le(b, 4);
  if (end > b.length || end < 12) return null;
  const kept: Uint8Array[] = [];
  let image = false;
  let at = 12;
  while (at < end) {
    if (at + 8 > end) return null;
    const fourcc = String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
    const size = u32le(b, at + 4);
    const next = at + 8 + size + (size & 1);
    if (at + 8 + size > end) return null;
    if (WEBP_KEPT.has(fourcc)) {
      // The padding byte of an odd-sized last chunk may be missing in the wild; add it back.
      const chunk = new Uint8Array(8 + size + (size & 1));
      chunk.set(b.subarray(at, Math.min(next, end)));
      if (fourcc === "VP8X") {
        if (size < 10) return null;
        chunk[8] &= ~VP8X_METADATA_FLAGS;
      }
      if (fourcc === "VP8 " || fourcc === "VP8L" || fourcc === "ANMF") image = true;
      kept.push(chunk);
    }
    at = next;
  }
  if (!image) return null;
  const body = kept.reduce((n, c) => n + c.length, 0);
  const out = new Uint8Array(12 + body);
  out.set(b.subarray(0, 12));
  new DataView(out.buffer).setUint32(4, 4 + body, true);
  let pos = 12;
  for (const c of kept) {
    out.set(c, pos);
    pos += c.length;
  }
  return out;
}

/** Where a run of GIF data sub-blocks ends (just past its zero terminator); -1 when cut short. */
function subBlocksEnd(b: Uint8Array, at: number): number {
  while (at < b.length) {
    const n = b[at];
    if (n === 0) return at + 1;
    at += 1 + n;
  }
  return -1;
}

export function stripGif(b: Uint8Array): Uint8Array | null {
  if (b.length < 13 || !(ascii(b, 0, "GIF87a") || ascii(b, 0, "GIF89a"))) return null;
  const tableSize = (packed: number) => (packed & 0x80 ? 3 << ((packed & 7) + 1) : 0);
  let at = 13 + tableSize(b[10]);
  if (at > b.length) return null;
  const out = new Out();
  out.push(b.subarray(0, at));
  while (at < b.length) {
    const block = b[at];
    if (block === 0x3b) {
      out.push([0x3b]);
      return out.bytes();
    }
    if (block === 0x2c) {
      if (at + 10 > b.length) return null;
      const dataStart = at + 10 + tableSize(b[at + 9]) + 1; // past the local table and the code size
      if (dataStart > b.length) return null;
      const end = subBlocksEnd(b, dataStart);
      if (end < 0) return null;
      out.push(b.subarray(at, end));
      at = end;
      continue;
    }
    if (block !== 0x21 || at + 2 > b.length) return null;
    const label = b[at + 1];
    const end = subBlocksEnd(b, at + 2);
    if (end < 0) return null;
    if (label === 0xf9) {
      out.push(b.subarray(at, end));
    } else if (label === 0xff) {
      // Of application blocks only the loop count of an animation stays.
      const id = at + 3;
      const loop = id + 11;
      const isLoop = b[at + 2] === 11 && (ascii(b, id, "NETSCAPE2.0") || ascii(b, id, "ANIMEXTS1.0"));
      if (isLoop && loop + 4 <= b.length && b[loop] === 3) {
        out.push(b.subarray(at, loop + 4));
        out.push([0x00]);
      }
    } else if (label !== 0xfe && label !== 0x01) {
      return null;
    }
    at = end;
  }
  return null;
}

export function stripImage(format: ImageFormat, b: Uint8Array): Uint8Array | null {
  switch (format) {
    case "jpeg":
      return stripJpeg(b);
    case "png":
      return stripPng(b);
    case "webp":
      return stripWebp(b);
    case "gif":
      return stripGif(b);
  }
}
