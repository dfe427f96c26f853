// Recognising image files by their first bytes, and reading what they say about their orientation
// and animation.
export type ImageFormat = "jpeg" | "png" | "webp" | "gif";

export const CANONICAL_TYPE: Record<ImageFormat, string> = {
  jpeg: "image/jpeg",
  png: "image/png",
  webp: "image/webp",
  gif: "image/gif",
};

export const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

export const ascii = (b: Uint8Array, at: number, text: string) =>
  at + text.length <= b.length && [...text].every((c, i) => b[at + i] === c.charCodeAt(0));

export function sniffImage(b: Uint8Array): ImageFormat | null {
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return "jpeg";
  if (b.length >= 8 && PNG_SIGNATURE.every((v, i) => b[i] === v)) return "png";
  if (ascii(b, 0, "RIFF") && ascii(b, 8, "WEBP")) return "webp";
  if (ascii(b, 0, "GIF87a") || ascii(b, 0, "GIF89a")) return "gif";
  return null;
}

export const u16be = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
export const u32be = (b: Uint8Array, at: number) => ((b[at] << 24) >>> 0) + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
export const u32le = (b: Uint8Array, at: number) => ((b[at + 3] << 24) >>> 0) + ((b[at + 2] << 16) | (b[at + 1] << 8) | b[at]);

export interface PngChunk {
  type: string;
  /** Offset of the chunk's length field. */
  start: number;
  /** Offset just past its CRC. */
  end: number;
  dataStart: number;
  dataEnd: number;
}

/** The chunks of a PNG after its signature; null when one is cut short. */
export function pngChunks(b: Uint8Array): PngChunk[] | null {
  const chunks: PngChunk[] = [];
  let at = 8;
  while (at < b.length) {
    if (at + 12 > b.length) return null;
    const length = u32be(b, at);
    const dataStart = at + 8;
    const dataEnd = dataStart + length;
    if (dataEnd + 4 > b.length) return null;
    const type = String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]);
    chunks.push({ type, start: at, end: dataEnd + 4, dataStart, dataEnd });
    at = dataEnd + 4;
    if (type === "IEND") break;
  }
  return chunks;
}

/** Chunks that come before the first image data. */
function beforeImageData(b: Uint8Array): PngChunk[] {
  const chunks = pngChunks(b) ?? [];
  const idat = chunks.findIndex((c) => c.type === "IDAT");
  return idat < 0 ? chunks : chunks.slice(0, idat);
}

/** An animated PNG: its animation control comes before the image data. */
export function isAnimatedPng(b: Uint8Array): boolean {
  return beforeImageData(b).some((c) => c.type === "acTL");
}

/** The orientation tag (274) of the first IFD of an EXIF block that starts with its TIFF header; 1 when unreadable. */
export function tiffOrientation(b: Uint8Array, start: number, end: number): number {
  if (end - start < 8) return 1;
  const little = b[start] === 0x49 && b[start + 1] === 0x49;
  const big = b[start] === 0x4d && b[start + 1] === 0x4d;
  if (!little && !big) return 1;
  const u16 = (at: number) => (little ? b[at] | (b[at + 1] << 8) : u16be(b, at));
  const u32 = (at: number) => (little ? u32le(b, at) : u32be(b, at));
  if (u16(start + 2) !== 42) return 1;
  const ifd = start + u32(start + 4);
  if (ifd + 2 > end) return 1;
  const count = u16(ifd);
  for (let i = 0; i < count; i++) {
    const entry = ifd + 2 + i * 12;
    if (entry + 12 > end) return 1;
    if (u16(entry) !== 274) continue;
    const type = u16(entry + 2);
    if (type !== 3 || u32(entry + 4) !== 1) return 1; // one SHORT, as written by every camera
    const value = u16(entry + 8);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

/** The orientation a JPEG's EXIF block gives, 1..8; 1 when it has none or it cannot be read. */
export function jpegOrientation(b: Uint8Array): number {
  let at = 2;
  while (at + 4 <= b.length && b[at] === 0xff) {
    const marker = b[at + 1];
    if (marker === 0xff) {
      at++;
      continue;
    }
    if (marker === 0xda || marker === 0xd9) return 1;
    const length = u16be(b, at + 2);
    if (length < 2 || at + 2 + length > b.length) return 1;
    const payload = at + 4;
    if (marker === 0xe1 && ascii(b, payload, "Exif") && b[payload + 4] === 0 && b[payload + 5] === 0) {
      return tiffOrientation(b, payload + 6, at + 2 + length);
    }
    at += 2 + length;
  }
  return 1;
}

/** The orientation of a PNG's "eXIf" chunk before its image data; 1 otherwise. */
export function pngOrientation(b: Uint8Array): number {
  const exif = beforeImageData(b).find((c) => c.type === "eXIf");
  return exif ? tiffOrientation(b, exif.dataStart, exif.dataEnd) : 1;
}

export function imageOrientation(b: Uint8Array, format: ImageFormat | null): number {
  if (format === "jpeg") return jpegOrientation(b);
  if (format === "png") return pngOrientation(b);
  return 1;
}
