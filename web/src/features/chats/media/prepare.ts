// Getting a file ready to leave the computer: images lose their metadata, photos stored sideways
// are redrawn upright, formats other apps cannot show are redrawn in one they can.
import { MediaRejectedError } from "./errors";
import { CANONICAL_TYPE, imageOrientation, isAnimatedPng, sniffImage, type ImageFormat } from "./formats";
import { stripImage } from "./strip";

/**
 * Decodes an image with its stored orientation applied and encodes it again in `targetType`;
 * null when that is not possible here. The page's version draws on a canvas.
 */
export type Redraw = (bytes: Uint8Array, sourceType: string, targetType: string) => Promise<Uint8Array | null>;

export interface Prepared {
  bytes: Uint8Array;
  type: string;
}

export interface PrepareOptions {
  redraw: Redraw;
  /**
   * The person agreed to send an image whose metadata cannot be removed. Without it such an
   * image is refused ("metadata"), never sent with its metadata unasked.
   */
  keepMetadata?: boolean;
}

const REDRAW_AS: Record<string, ImageFormat> = {
  "image/heic": "jpeg",
  "image/heif": "jpeg",
  "image/avif": "jpeg",
  "image/tiff": "jpeg",
  "image/bmp": "png",
  "image/x-ms-bmp": "png",
};

/** Redraws and strips; null unless both work and the result is really of the asked format. */
async function redrawn(bytes: Uint8Array, sourceType: string, target: ImageFormat, redraw: Redraw): Promise<Prepared | null> {
  let drawn: Uint8Array | null = null;
  try {
    drawn = await redraw(bytes, sourceType, CANONICAL_TYPE[target]);
  } catch {
    drawn = null;
  }
  if (!drawn || sniffImage(drawn) !== target) return null;
  const stripped = stripImage(target, drawn);
  return stripped && { bytes: stripped, type: CANONICAL_TYPE[target] };
}

function refuseOrKeep(bytes: Uint8Array, type: string, options: PrepareOptions): Prepared {
  if (options.keepMetadata) return { bytes, type };
  throw new MediaRejectedError("attachment_metadata: could not be removed", "metadata");
}

export async function prepareUpload(bytes: Uint8Array, declaredType: string, options: PrepareOptions): Promise<Prepared> {
  const declared = declaredType.trim().toLowerCase();
  const format = sniffImage(bytes);
  if (!format) {
    const target = REDRAW_AS[declared];
    const result = target && (await redrawn(bytes, declared, target, options.redraw));
    if (result) return result;
    const type = declared || "application/octet-stream";
    return type.startsWith("image/") ? refuseOrKeep(bytes, type, options) : { bytes, type };
  }
  const canonical = CANONICAL_TYPE[format];
  const orientation = format === "jpeg" || (format === "png" && !isAnimatedPng(bytes)) ? imageOrientation(bytes, format) : 1;
  if (orientation !== 1) {
    const upright = await redrawn(bytes, canonical, format, options.redraw);
    if (upright) return upright;
  }
  const stripped = stripImage(format, bytes);
  if (stripped) return { bytes: orientation === 1 ? stripped : withOrientation(format, stripped, orientation), type: canonical };
  // A file we cannot walk: drawing it again is the other way to leave its metadata behind.
  const reencoded = format === "gif" ? null : await redrawn(bytes, canonical, format, options.redraw);
  return reencoded ?? refuseOrKeep(bytes, canonical, options);
}

// -------------------------------------------------------------- orientation without metadata

/** A TIFF block holding nothing but the orientation. */
function orientationTiff(orientation: number): number[] {
  return [0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0];
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const splice = (b: Uint8Array, at: number, insert: Uint8Array) => {
  const out = new Uint8Array(b.length + insert.length);
  out.set(b.subarray(0, at));
  out.set(insert, at);
  out.set(b.subarray(at), at + insert.length);
  return out;
};

/**
 * When a sideways photo cannot be redrawn, its stripped copy keeps the one tag that shows it
 * upright (and nothing else); without it the photo would arrive turned.
 */
export function withOrientation(format: ImageFormat, stripped: Uint8Array, orientation: number): Uint8Array {
  const tiff = orientationTiff(orientation);
  if (format === "jpeg") {
    const segment = Uint8Array.from([0xff, 0xe1, 0, 2 + 6 + tiff.length, 0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff]);
    // After the JFIF header, which has to stay first.
    const afterJfif = stripped[2] === 0xff && stripped[3] === 0xe0 ? 4 + ((stripped[4] << 8) | stripped[5]) : 2;
    return splice(stripped, afterJfif, segment);
  }
  if (format === "png") {
    const typeAndData = Uint8Array.from([0x65, 0x58, 0x49, 0x66, ...tiff]); // "eXIf"
    const crc = crc32(typeAndData);
    const chunk = Uint8Array.from([0, 0, 0, tiff.length, ...typeAndData, crc >>> 24, (crc >>> 16) & 255, (crc >>> 8) & 255, crc & 255]);
    return splice(stripped, 8 + 25, chunk); // after the signature and IHDR
  }
  return stripped;
}
