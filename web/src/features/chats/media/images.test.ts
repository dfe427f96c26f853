import { readFileSync } from "node:fs";
import { describe, expect, it, vi } from "vitest";
import { MediaRejectedError } from "./errors";
import { imageOrientation, isAnimatedPng, jpegOrientation, pngOrientation, sniffImage } from "./formats";
import { prepareUpload, type Redraw } from "./prepare";
import { stripGif, stripJpeg, stripPng, stripWebp } from "./strip";

const fixture = (name: string) => new Uint8Array(readFileSync(new URL(`../test/fixtures/${name}`, import.meta.url)));
const has = (bytes: Uint8Array, text: string) => Buffer.from(bytes).includes(text);
const hex = (b: Uint8Array | null) => (b ? Buffer.from(b).toString("hex") : null);

describe("removing image metadata", () => {
  it.each([
    ["photo.meta.jpg", "photo.clean.jpg", stripJpeg],
    ["photo.meta.png", "photo.clean.png", stripPng],
    ["anim.meta.png", "anim.clean.png", stripPng],
    ["photo.meta.webp", "photo.clean.webp", stripWebp],
    ["anim.meta.gif", "anim.clean.gif", stripGif],
  ])("%s becomes %s byte for byte", (meta, clean, strip) => {
    const stripped = strip(fixture(meta));
    expect(hex(stripped)).toBe(hex(fixture(clean)));
    // Stripping a clean file changes nothing.
    expect(hex(strip(fixture(clean)))).toBe(hex(fixture(clean)));
  });

  it("leaves a JPEG a JFIF header that reports no thumbnail", () => {
    const source = fixture("photo.meta.jpg");
    expect([source[18], source[19]]).toEqual([2, 1]); // the source has a 2x1 thumbnail
    const out = stripJpeg(source)!;
    expect([...out.subarray(2, 6)]).toEqual([0xff, 0xe0, 0x00, 0x10]);
    expect([out[18], out[19]]).toEqual([0, 0]);
    for (const text of ["Exif", "TestCam", "xmpmeta", "ICC_PROFILE", "Photoshop", "Taken at home", "trailing"]) {
      expect(has(source, text)).toBe(true);
      expect(has(out, text)).toBe(false);
    }
  });

  it("keeps an animated PNG's animation", () => {
    const out = stripPng(fixture("anim.meta.png"))!;
    expect(isAnimatedPng(out)).toBe(true);
    for (const kept of ["acTL", "fcTL", "fdAT"]) expect(has(out, kept)).toBe(true);
    for (const gone of ["eXIf", "tEXt", "iTXt"]) expect(has(out, gone)).toBe(false);
  });

  it("keeps a WebP's picture and clears the flags of what it removed", () => {
    const out = stripWebp(fixture("photo.meta.webp"))!;
    expect(out[20]).toBe(0); // VP8X flags
    expect(new DataView(out.buffer, out.byteOffset).getUint32(4, true)).toBe(out.length - 8);
  });

  const cut = (name: string, end: number) => fixture(name).subarray(0, end);
  const patched = (name: string, at: number, ...bytes: number[]) => {
    const b = fixture(name).slice();
    b.set(bytes, at);
    return b;
  };
  it.each([
    ["a JPEG without its end", () => stripJpeg(cut("photo.clean.jpg", 300))],
    ["a JPEG cut inside a segment", () => stripJpeg(cut("photo.clean.jpg", 30))],
    ["a JPEG with a second start", () => stripJpeg(patched("photo.clean.jpg", 20, 0xff, 0xd8))],
    ["a JPEG with a segment longer than the file", () => stripJpeg(patched("photo.clean.jpg", 22, 0xff, 0xff))],
    ["a JPEG with a segment length below 2", () => stripJpeg(patched("photo.clean.jpg", 22, 0x00, 0x01))],
    ["a JPEG whose marker walk hits data", () => stripJpeg(patched("photo.clean.jpg", 20, 0x12))],
    ["a PNG cut inside a chunk", () => stripPng(cut("photo.clean.png", 100))],
    ["a PNG without its end", () => stripPng(cut("photo.clean.png", 112))],
    ["a WebP whose chunk runs past the file", () => stripWebp(patched("photo.clean.webp", 16, 0xff, 0xff))],
    ["a WebP without a picture", () => stripWebp(Uint8Array.from([...Buffer.from("RIFF"), 4, 0, 0, 0, ...Buffer.from("WEBP")]))],
    ["a GIF cut inside a frame", () => stripGif(cut("anim.clean.gif", 60))],
    ["a GIF without its trailer", () => stripGif(cut("anim.clean.gif", 100))],
    ["a GIF with an unknown block", () => stripGif(patched("anim.clean.gif", 19, 0x99))],
    ["a GIF with an unknown extension", () => stripGif(patched("anim.clean.gif", 20, 0x42))],
  ])("gives nothing for %s", (_, strip) => {
    expect(strip()).toBeNull();
  });
});

describe("recognising images", () => {
  it.each([
    ["photo.clean.jpg", "jpeg"],
    ["photo.clean.png", "png"],
    ["photo.clean.webp", "webp"],
    ["anim.clean.gif", "gif"],
  ])("%s is %s", (name, format) => {
    expect(sniffImage(fixture(name))).toBe(format);
  });

  it("recognises GIF87a and nothing from a PDF or a too-short file", () => {
    expect(sniffImage(new TextEncoder().encode("GIF87a...."))).toBe("gif");
    expect(sniffImage(new TextEncoder().encode("%PDF-1.7"))).toBeNull();
    expect(sniffImage(Uint8Array.from([0xff, 0xd8]))).toBeNull();
  });

  it("reads the orientation a photo stores", () => {
    expect(jpegOrientation(fixture("sideways.jpg"))).toBe(6); // little-endian EXIF
    expect(jpegOrientation(fixture("photo.meta.jpg"))).toBe(1);
    expect(jpegOrientation(fixture("photo.clean.jpg"))).toBe(1);
    expect(pngOrientation(fixture("photo.meta.png"))).toBe(6); // big-endian eXIf before the image data
    expect(imageOrientation(fixture("photo.meta.webp"), "webp")).toBe(1);
    // An orientation value outside 1..8 counts as 1.
    const odd = fixture("sideways.jpg").slice();
    const at = Buffer.from(odd).indexOf(Buffer.from([0x12, 0x01, 0x03, 0x00]));
    odd[at + 8] = 9;
    expect(jpegOrientation(odd)).toBe(1);
  });

  it("reads an eXIf after the image data as no orientation", () => {
    const png = fixture("photo.meta.png");
    const exifAt = Buffer.from(png).indexOf("eXIf") - 4;
    const exifLength = new DataView(png.buffer, png.byteOffset).getUint32(exifAt) + 12;
    const exif = png.slice(exifAt, exifAt + exifLength);
    const without = Buffer.concat([png.subarray(0, exifAt), png.subarray(exifAt + exifLength)]);
    const iend = without.indexOf("IEND") - 4;
    const late = new Uint8Array(Buffer.concat([without.subarray(0, iend), exif, without.subarray(iend)]));
    expect(pngOrientation(late)).toBe(1);
  });
});

describe("preparing a file for upload", () => {
  const redrawTo = (bytes: Uint8Array | null) => vi.fn<Redraw>(async () => bytes);

  it("redraws a sideways photo upright and sends it without metadata", async () => {
    const redraw = redrawTo(fixture("sideways.redrawn.jpg"));
    const out = await prepareUpload(fixture("sideways.jpg"), "image/jpeg", { redraw });
    expect(redraw).toHaveBeenCalledWith(fixture("sideways.jpg"), "image/jpeg", "image/jpeg");
    expect(out.type).toBe("image/jpeg");
    expect(hex(out.bytes)).toBe(hex(stripJpeg(fixture("sideways.redrawn.jpg"))));
    expect(has(out.bytes, "Exif")).toBe(false);
  });

  it("keeps only the orientation of a sideways photo it cannot redraw", async () => {
    const out = await prepareUpload(fixture("sideways.jpg"), "image/jpeg", { redraw: redrawTo(null) });
    expect(jpegOrientation(out.bytes)).toBe(6);
    expect(has(out.bytes, "TestCam")).toBe(false);
    expect(has(out.bytes, "sideways")).toBe(false);
    expect(hex(stripJpeg(out.bytes))).toBe(hex(stripJpeg(fixture("sideways.jpg"))));
    const png = await prepareUpload(fixture("photo.meta.png"), "image/png", { redraw: redrawTo(null) });
    expect(pngOrientation(png.bytes)).toBe(6);
    expect(has(png.bytes, "TestCam")).toBe(false);
    expect(hex(stripPng(png.bytes))).toBe(hex(fixture("photo.clean.png")));
  });

  it("never redraws an animated PNG, whatever its stored orientation", async () => {
    const redraw = redrawTo(fixture("photo.clean.png"));
    const out = await prepareUpload(fixture("anim.meta.png"), "image/png", { redraw });
    expect(redraw).not.toHaveBeenCalled();
    expect(hex(out.bytes)).toBe(hex(fixture("anim.clean.png")));
  });

  it("strips by the file's real format, whatever type it claims", async () => {
    const out = await prepareUpload(fixture("photo.meta.webp"), "image/jpeg", { redraw: redrawTo(null) });
    expect(out).toEqual({ bytes: fixture("photo.clean.webp"), type: "image/webp" });
  });

  it.each([
    ["image/heic", "image/jpeg", "sideways.redrawn.jpg"],
    ["IMAGE/AVIF", "image/jpeg", "sideways.redrawn.jpg"],
    ["image/bmp", "image/png", "photo.meta.png"],
  ])("redraws %s as %s, without metadata", async (declared, target, drawn) => {
    const redraw = redrawTo(fixture(drawn));
    const out = await prepareUpload(new TextEncoder().encode("....ftypheic"), declared, { redraw });
    expect(redraw.mock.calls[0].slice(1)).toEqual([declared.toLowerCase(), target]);
    expect(out.type).toBe(target);
    expect(has(out.bytes, "TestCam")).toBe(false);
  });

  it("refuses an image it can neither strip nor redraw, unless the person agreed", async () => {
    const heic = new TextEncoder().encode("....ftypheic");
    for (const [bytes, type] of [
      [heic, "image/heic"],
      [heic, "image/svg+xml"],
      [fixture("photo.clean.jpg").subarray(0, 200), "image/jpeg"], // cut short: cannot be walked
      [fixture("anim.clean.gif").subarray(0, 60), "image/gif"],
    ] as const) {
      const attempt = prepareUpload(bytes, type, { redraw: redrawTo(fixture("photo.clean.png")) });
      await expect(attempt).rejects.toMatchObject({ reason: "metadata", key: "chats.attachment.metadata" });
      await expect(attempt).rejects.toBeInstanceOf(MediaRejectedError);
      const kept = await prepareUpload(bytes, type, { redraw: redrawTo(null), keepMetadata: true });
      expect(kept.bytes).toBe(bytes);
    }
  });

  it("re-encodes a JPEG it cannot walk when the redraw works", async () => {
    const broken = fixture("photo.meta.jpg").subarray(0, 600);
    const out = await prepareUpload(broken, "image/jpeg", { redraw: redrawTo(fixture("sideways.redrawn.jpg")) });
    expect(hex(out.bytes)).toBe(hex(stripJpeg(fixture("sideways.redrawn.jpg"))));
  });

  it("passes other files unchanged", async () => {
    const pdf = new TextEncoder().encode("%PDF-1.7 ...");
    const redraw = redrawTo(null);
    expect(await prepareUpload(pdf, "application/pdf", { redraw })).toEqual({ bytes: pdf, type: "application/pdf" });
    expect(await prepareUpload(pdf, "", { redraw })).toEqual({ bytes: pdf, type: "application/octet-stream" });
    expect(redraw).not.toHaveBeenCalled();
  });
});
