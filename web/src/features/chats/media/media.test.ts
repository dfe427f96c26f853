import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ManualClock } from "../../../lib/clock";
import { FakeMediaServer } from "../test/fakeMediaServer";
import { makeMember } from "../test/members";
import { completeTemplate } from "../events/nostr";
import {
  authorizationHeader,
  authServer,
  downloadAttachment,
  downloadAuthTemplate,
  mediaOrigin,
  readUploadAnswer,
  sha256Hex,
  uploadAuthTemplate,
  uploadFile,
  type FileLike,
  type MediaServerAccess,
} from "./blossom";
import { mediaErrorText, MediaRejectedError } from "./errors";
import { attachmentName, formatSize, imetaTag, readAttachments, type Attachment } from "./imeta";
import { DEFAULT_MEDIA_LIMITS, isTypeAccepted, readMediaLimits } from "./limits";
import { AttachmentStaging, type PreviewUrls, type StagedUpload } from "./staging";

const H = "ab".repeat(32);
const fixture = (name: string) => new Uint8Array(readFileSync(new URL(`../test/fixtures/${name}`, import.meta.url)));
const fileOf = (name: string, type: string, bytes: Uint8Array | number): FileLike => {
  const size = typeof bytes === "number" ? bytes : bytes.length;
  return {
    name,
    type,
    size,
    arrayBuffer: async () => (typeof bytes === "number" ? new ArrayBuffer(0) : bytes.slice().buffer),
  };
};

describe("media limits", () => {
  it.each<[string, unknown, Partial<typeof DEFAULT_MEDIA_LIMITS>]>([
    ["defaults without a media object", undefined, DEFAULT_MEDIA_LIMITS],
    [
      "snake_case keys",
      { max_bytes: 1_000.9, allowed_types: [" image/png ", "bad type", "*", "video/*", 5], max_per_message: 2.7 },
      { maxBytes: 1000, acceptedTypes: ["image/png", "*", "video/*"], maxPerMessage: 2 },
    ],
    [
      "camelCase keys",
      { maxBytes: 5000, acceptedTypes: ["application/vnd.ms-excel"], maxPerMessage: 1 },
      { maxBytes: 5000, acceptedTypes: ["application/vnd.ms-excel"], maxPerMessage: 1 },
    ],
    [
      "a theme asking for 1 GiB and 50 files",
      { max_bytes: 1_073_741_824, max_per_message: 50 },
      { maxBytes: 536_870_912, maxPerMessage: 20 },
    ],
    ["values that are not positive numbers", { max_bytes: -1, max_per_message: "3", allowed_types: ["nope"] }, DEFAULT_MEDIA_LIMITS],
    ["a size that cuts to nothing", { max_bytes: 0.5, max_per_message: Infinity }, { maxBytes: 26_214_400, maxPerMessage: 4 }],
  ])("%s", (_, media, expected) => {
    expect(readMediaLimits(media)).toMatchObject(expected);
  });

  it.each([
    ["image/png", ["image/*"], true],
    ["IMAGE/PNG", ["image/*"], true],
    ["text/plain", ["image/*"], false],
    ["text/plain", [], true],
    ["text/plain", ["*"], true],
    ["text/plain", ["*/*"], true],
    ["text/plain", [" "], true],
    ["application/pdf", ["Application/PDF"], true],
    ["application/pdfx", ["application/pdf"], false],
  ])("%s against %j: %s", (type, accepted, ok) => {
    expect(isTypeAccepted(type as string, accepted as string[])).toBe(ok);
  });
});

describe("attachments in a message", () => {
  const full: Attachment = {
    url: "https://m.example/files/" + H,
    mimeType: "image/png",
    sha256: H,
    size: 2048,
    name: " cat.png ",
    dim: "640x480",
    blurhash: "LKO2?U%2Tw=w",
    thumb: "https://m.example/t",
    alt: "a cat\non a mat",
    duration: 1.5,
  };

  it("writes an imeta tag in its fixed order, leaving out blank values and line breaks", () => {
    expect(imetaTag(full)).toEqual([
      "imeta",
      `url https://m.example/files/${H}`,
      "m image/png",
      `x ${H}`,
      "size 2048",
      "dim 640x480",
      "blurhash LKO2?U%2Tw=w",
      "thumb https://m.example/t",
      "duration 1.5",
      "filename cat.png",
    ]);
    expect(imetaTag({ url: "u", mimeType: "text/plain", sha256: H, size: 1, alt: "  " })).toEqual([
      "imeta",
      "url u",
      "m text/plain",
      `x ${H}`,
      "size 1",
    ]);
  });

  it("reads attachments back, skipping unusable tags", () => {
    const tags = [
      imetaTag({ ...full, alt: "a cat" }),
      [
        "imeta",
        "url https://a/x",
        "m text/plain",
        `x ${H.toUpperCase()}`,
        "size 3",
        "url https://b/ignored",
        " bad",
        "nospace",
        "duration soon",
      ],
      ["imeta", "url https://a/y", "m text/plain", "x short", "size 3"],
      ["imeta", "url https://a/z", "m text/plain", `x ${H}`, "size 0"],
      ["imeta", "m text/plain", `x ${H}`, "size 3"],
      ["e", "imeta"],
    ];
    expect(readAttachments(tags)).toEqual([
      { ...full, name: "cat.png", alt: "a cat" },
      { url: "https://a/x", mimeType: "text/plain", sha256: H, size: 3 },
    ]);
  });

  it.each([
    [{ name: "report.pdf" }, "report.pdf"],
    [{ url: "https://m.example/a/very-long-file-name-of-a-report.pdf" }, "very-long-file-name-of-a"],
    [{ url: "https://m.example/" }, H.slice(0, 24)],
    [{ url: "not a url" }, H.slice(0, 24)],
  ])("names %j %s", (a, shown) => {
    expect(attachmentName({ url: "https://m.example/x", mimeType: "m", sha256: H, size: 1, ...a })).toBe(shown);
  });

  it.each([
    [NaN, "—"],
    [-1, "—"],
    ["12", "—"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1535, "1 KB"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [26_214_400, "25.0 MB"],
    [1_572_864, "1.5 MB"],
  ])("shows %s bytes as %s", (n, shown) => {
    expect(formatSize(n)).toBe(shown);
  });
});

describe("refusal texts", () => {
  it.each([
    [new MediaRejectedError("attachment_too_many: 4", "too-many"), "en", "At most 4 attachments per message."],
    [new MediaRejectedError("attachment_too_large: 1 > 2", "too-large"), "en", "File is too large (limit 25 MB)."],
    [new MediaRejectedError("attachment_too_large: 1 > 2", "too-large"), "pt-BR", "O arquivo é grande demais (limite 25 MB)."],
    [new MediaRejectedError("attachment_media_type: x", "media-type"), "es", "Ese tipo de archivo no se acepta."],
    [
      new MediaRejectedError("attachment_rejected: no", "rejected"),
      "en",
      "We couldn't send this file. Try another file or take a new photo.",
    ],
    [new MediaRejectedError("attachment_unreadable", "unreadable"), "en", "The file could not be read."],
    [new Error("anything else"), "en", "The file could not be uploaded."],
    [new DOMException("cancelled", "AbortError"), "en", null],
  ] as const)("%s in %s", (error, locale, text) => {
    expect(mediaErrorText(error, DEFAULT_MEDIA_LIMITS, locale)).toBe(text);
  });
});

describe("media server authorizations", () => {
  const now = 1_700_000_000_500;

  it.each([
    [undefined, 300],
    [10, 30],
    [7200, 3600],
    [45.9, 45],
    [NaN, 300],
  ])("holds a lifetime of %s s to %s s", (asked, t) => {
    expect(uploadAuthTemplate(H, now, asked)).toEqual({
      kind: 24242,
      content: "Upload",
      tags: [
        ["t", "upload"],
        ["x", H],
        ["expiration", String(1_700_000_000 + t)],
      ],
    });
  });

  it("names the server and the file in a download authorization", () => {
    expect(downloadAuthTemplate("https://Relay.Example.com:8443/path", now, { sha256: H.toUpperCase() })).toEqual({
      kind: 24242,
      content: "Get",
      tags: [
        ["t", "get"],
        ["expiration", "1700000300"],
        ["server", "relay.example.com:8443"],
        ["x", H],
      ],
    });
    expect(downloadAuthTemplate("relay.example.com/media", now).tags).toEqual([
      ["t", "get"],
      ["expiration", "1700000300"],
      ["server", "relay.example.com"],
    ]);
  });

  it.each([
    ["  ", "blossom_get_server_missing"],
    ["https://", "blossom_get_server_invalid"],
    ["wss://exa mple.com", "blossom_get_server_invalid"],
  ])("refuses the server %j with %s", (server, code) => {
    expect(() => authServer(server)).toThrow(code);
  });

  it("refuses a hash that is not 64 hexadecimal characters", () => {
    expect(() => downloadAuthTemplate("relay.example.com", now, { sha256: "abc" })).toThrow("sha256_invalid");
    expect(() => uploadAuthTemplate("x".repeat(64), now)).toThrow("sha256_invalid");
  });

  it("carries the signed event as standard base64 of its JSON text", () => {
    const event = makeMember().sign({ ...completeTemplate({ kind: 24242, content: "Get ü 😀" }, now) });
    const header = authorizationHeader(event);
    expect(header.startsWith("Nostr ")).toBe(true);
    expect(header.slice(6)).toBe(Buffer.from(JSON.stringify(event), "utf8").toString("base64"));
  });

  it.each([
    ["wss://Relay.Example.com/chat", "https://relay.example.com"],
    ["https://relay.example.com:444", "https://relay.example.com:444"],
    ["ws://127.0.0.1:7000/", "http://127.0.0.1:7000"],
    ["wss://relay.example.com:443", "https://relay.example.com"],
  ])("finds the media server of %s at %s", (relay, origin) => {
    expect(mediaOrigin(relay)).toBe(origin);
  });
});

describe("media server answers", () => {
  const sent = { name: "cat.png", sha256: H };
  const code = (status: number, text: string) => {
    try {
      readUploadAnswer(status, text, sent);
    } catch (e) {
      return e instanceof MediaRejectedError ? [e.message, e.reason] : [String(e)];
    }
    return ["accepted"];
  };

  it.each([
    [413, "too big", "attachment_too_large: relay", "too-large"],
    [415, "", "attachment_media_type: relay", "media-type"],
    [422, `  ${"x".repeat(250)}`, `attachment_rejected: ${"x".repeat(198)}`, "rejected"],
    [500, "boom", "attachment_upload_failed: 500 boom", "upload-failed"],
    [200, "<html>", "attachment_upload_failed: invalid json", "upload-failed"],
    [
      200,
      JSON.stringify({ url: "u", sha256: H, type: "image/png" }),
      "attachment_upload_failed: descriptor missing url/sha256/type/size",
      "upload-failed",
    ],
    [
      201,
      JSON.stringify({ url: "u", sha256: "cd".repeat(32), type: "image/png", size: 3 }),
      "attachment_upload_failed: descriptor sha256 differs from the file sent",
      "upload-failed",
    ],
  ])("%s %s", (status, text, message, reason) => {
    expect(code(status, text)).toEqual([message, reason]);
  });

  it("turns a descriptor into the attachment, copying what it adds", () => {
    expect(
      readUploadAnswer(
        200,
        JSON.stringify({
          url: "https://m/x",
          sha256: H.toUpperCase(),
          type: "image/png",
          size: 10,
          dim: "2x1",
          blurhash: "b",
          thumb: "t",
          duration: 3,
          extra: 1,
        }),
        sent,
      ),
    ).toEqual({
      url: "https://m/x",
      mimeType: "image/png",
      sha256: H,
      size: 10,
      name: "cat.png",
      dim: "2x1",
      blurhash: "b",
      thumb: "t",
      duration: 3,
    });
  });
});

describe("uploading to and downloading from the chat's media server", () => {
  let server: FakeMediaServer;
  let access: MediaServerAccess;
  const member = makeMember();
  beforeEach(async () => {
    server = new FakeMediaServer();
    const origin = await server.listen();
    server.members.add(member.publicKey);
    const relayUrl = origin.replace("http://", "ws://");
    access = {
      relayUrl,
      fetch: (url, init) => fetch(url, init),
      sign: async (t) => member.sign(completeTemplate(t, Date.now())),
    };
  });
  afterEach(() => server.stop());

  it("uploads a photo without its metadata and downloads it again with an authorization", async () => {
    const progress: number[] = [];
    const a = await uploadFile(fileOf("holiday.jpg", "image/jpeg", fixture("photo.meta.jpg")), access, {
      redraw: async () => null,
      onProgress: (p) => progress.push(p),
    });
    const clean = fixture("photo.clean.jpg");
    expect(a).toEqual({
      url: `${server.origin}/${await sha256Hex(clean)}`,
      mimeType: "image/jpeg",
      sha256: await sha256Hex(clean),
      size: clean.length,
      name: "holiday.jpg",
    });
    expect(server.blobs.get(a.sha256)?.bytes).toEqual(clean);
    expect(progress.at(-1)).toBe(1);
    expect(await downloadAttachment(a, access)).toEqual(clean);
    const get = server.requests.at(-1)!.authorization!;
    expect(get.tags).toContainEqual(["server", new URL(server.origin).host]);
    expect(get.tags).toContainEqual(["x", a.sha256]);
  });

  it("reports the server's refusal and a server that cannot be reached", async () => {
    server.refuseNext = { status: 413, text: "too large" };
    const file = fileOf("notes.txt", "text/plain", new TextEncoder().encode("hello"));
    await expect(uploadFile(file, access, { redraw: async () => null })).rejects.toMatchObject({
      message: "attachment_too_large: relay",
      reason: "too-large",
    });
    await server.stop();
    await expect(uploadFile(file, access, { redraw: async () => null })).rejects.toMatchObject({
      message: "attachment_upload_failed: 0 network error",
    });
  });

  it("reports a file that cannot be read", async () => {
    const file: FileLike = {
      name: "gone.txt",
      type: "text/plain",
      size: 5,
      arrayBuffer: () => Promise.reject(new Error("NotReadableError")),
    };
    await expect(uploadFile(file, access, { redraw: async () => null })).rejects.toMatchObject({
      message: "attachment_unreadable",
      reason: "unreadable",
    });
  });

  it("sends the authorization to no other server, and reports a failed download", async () => {
    const before = server.requests.length;
    await expect(downloadAttachment({ url: `https://elsewhere.example/${H}`, sha256: H }, access)).rejects.toThrow("media_url_foreign");
    await expect(downloadAttachment({ url: `${server.origin.replace("http:", "https:")}/${H}`, sha256: H }, access)).rejects.toThrow(
      "media_url_foreign",
    );
    expect(server.requests.length).toBe(before);
    await expect(downloadAttachment({ url: `${server.origin}/${H}`, sha256: H }, access)).rejects.toThrow("media_get_failed: 404");
  });
});

describe("staging attachments", () => {
  function harness(limits = DEFAULT_MEDIA_LIMITS) {
    const uploads: {
      name: string;
      signal: AbortSignal;
      keepMetadata: boolean;
      progress: (p: number) => void;
      resolve: (a: Attachment) => void;
      reject: (e: unknown) => void;
    }[] = [];
    const upload: StagedUpload = (file, options) =>
      new Promise((resolve, reject) => {
        uploads.push({
          name: file.name,
          signal: options.signal,
          keepMetadata: options.keepMetadata,
          progress: options.onProgress,
          resolve,
          reject,
        });
      });
    const released: string[] = [];
    const previews: PreviewUrls = {
      create: (f) => (f.type.startsWith("image/") ? `blob:${f.name}` : undefined),
      release: (u) => void released.push(u),
    };
    const staging = new AttachmentStaging({ limits, upload, previews, clock: new ManualClock(1_700_000_000_000) });
    const attachment = (name: string): Attachment => ({ url: `https://m/${name}`, mimeType: "image/png", sha256: H, size: 1, name });
    return { staging, uploads, released, attachment };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("stages files in order and refuses a fifth one with the default limits", () => {
    const { staging } = harness();
    const refused = staging.add(["a", "b", "c", "d", "e"].map((n) => fileOf(`${n}.png`, "image/png", 10)));
    expect(staging.get().map((i) => [i.id, i.name, i.status, i.progress, i.preview])).toEqual(
      ["a", "b", "c", "d"].map((n, i) => [`att-${i + 1}-${(1_700_000_000_000).toString(36)}`, `${n}.png`, "uploading", 0, `blob:${n}.png`]),
    );
    expect(refused.map((e) => [e.message, e.reason])).toEqual([["attachment_too_many: 4", "too-many"]]);
    expect(mediaErrorText(refused[0], DEFAULT_MEDIA_LIMITS)).toBe("At most 4 attachments per message.");
  });

  it("skips refused files and goes on with the others", () => {
    const { staging } = harness({ ...DEFAULT_MEDIA_LIMITS, maxBytes: 100 });
    const refused = staging.add([
      fileOf("big.png", "image/png", 101),
      fileOf("a.zip", "application/zip", 1),
      fileOf("x", "", 1),
      fileOf("ok.txt", "text/plain", 100),
    ]);
    expect(refused.map((e) => e.message)).toEqual([
      "attachment_too_large: 101 > 100",
      "attachment_media_type: application/zip",
      "attachment_media_type: unknown",
    ]);
    expect(staging.get().map((i) => [i.name, i.mimeType, i.preview])).toEqual([["ok.txt", "text/plain", undefined]]);
  });

  it("goes from uploading to ready, and allows sending only when all are ready", async () => {
    const { staging, uploads, attachment } = harness();
    staging.add([fileOf("a.png", "image/png", 1), fileOf("b.png", "image/png", 1)]);
    expect(staging.canSend).toBe(false);
    uploads[0].progress(0.5);
    expect(staging.get()[0].progress).toBe(0.5);
    uploads[1].resolve(attachment("b"));
    uploads[0].resolve(attachment("a"));
    await settle();
    expect(staging.get().map((i) => [i.status, i.progress])).toEqual([
      ["ready", 1],
      ["ready", 1],
    ]);
    expect(staging.canSend).toBe(true);
    expect(staging.attachments().map((a) => a.name)).toEqual(["a", "b"]);
  });

  it("retries a failed upload, also keeping the metadata when the person agreed", async () => {
    const { staging, uploads, attachment } = harness();
    staging.add([fileOf("a.heic", "image/heic", 1)]);
    const id = staging.get()[0].id;
    uploads[0].reject(new MediaRejectedError("attachment_metadata: could not be removed", "metadata"));
    await settle();
    expect(staging.get()[0]).toMatchObject({ status: "failed", error: { reason: "metadata" } });
    expect(staging.canSend).toBe(false);
    staging.retry(id, { keepMetadata: true });
    expect(staging.get()[0]).toMatchObject({ status: "uploading", progress: 0 });
    expect(staging.get()[0]).not.toHaveProperty("error");
    expect(uploads[1].keepMetadata).toBe(true);
    uploads[1].resolve(attachment("a"));
    await settle();
    expect(staging.get()[0].status).toBe("ready");
    staging.retry(id); // only failed files are retried
    expect(uploads).toHaveLength(2);
  });

  it("aborts the upload and releases the preview of a removed file, and ignores its late answer", async () => {
    const { staging, uploads, released, attachment } = harness();
    staging.add([fileOf("a.png", "image/png", 1), fileOf("b.txt", "text/plain", 1)]);
    staging.remove(staging.get()[0].id);
    expect(uploads[0].signal.aborted).toBe(true);
    expect(released).toEqual(["blob:a.png"]);
    uploads[0].resolve(attachment("a"));
    await settle();
    expect(staging.get().map((i) => i.name)).toEqual(["b.txt"]);
    staging.clear();
    expect(uploads[1].signal.aborted).toBe(true);
    expect(staging.get()).toEqual([]);
    expect(staging.canSend).toBe(true);
  });
});
