// A chat media server for tests: uploads checked against their hash and authorization, downloads
// only with a valid authorization, and switches for the refusals real servers give.
import { createHash } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { verifyEvent } from "nostr-tools/pure";
import type { NostrEvent } from "../events/nostr";

export interface StoredBlob {
  bytes: Uint8Array;
  type: string;
  uploader: string;
}

export class FakeMediaServer {
  /** Answer the next upload with this status and text instead of storing it. */
  refuseNext: { status: number; text: string } | null = null;
  /** Members allowed to upload and download; empty: anyone with a valid authorization. */
  readonly members = new Set<string>();
  readonly blobs = new Map<string, StoredBlob>();
  readonly requests: { method: string; url: string; authorization?: NostrEvent }[] = [];
  private server: Server | null = null;
  origin = "";

  /** Answers one request (for a server shared with the relay, which sets `origin`). */
  serve(req: IncomingMessage, res: ServerResponse): void {
    void this.handle(req).then(({ status, body, type }) => {
      res.writeHead(status, { "Content-Type": type ?? "application/json" });
      res.end(body);
    });
  }

  async listen(): Promise<string> {
    const server = createServer((req, res) => this.serve(req, res));
    this.server = server;
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    this.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    return this.origin;
  }

  async stop(): Promise<void> {
    const server = this.server;
    this.server = null;
    if (server) await new Promise<void>((resolve) => server.close(() => resolve()));
  }

  private authorization(req: IncomingMessage, verb: string): NostrEvent | string {
    const header = req.headers.authorization ?? "";
    if (!header.startsWith("Nostr ")) return "missing authorization";
    let e: NostrEvent;
    try {
      e = JSON.parse(Buffer.from(header.slice(6), "base64").toString("utf8"));
    } catch {
      return "unreadable authorization";
    }
    const tag = (name: string) => e.tags?.find((t) => t[0] === name)?.[1];
    if (!verifyEvent(e as never) || e.kind !== 24242 || tag("t") !== verb) return "invalid authorization";
    if (Number(tag("expiration")) <= Date.now() / 1000) return "expired authorization";
    if (this.members.size && !this.members.has(e.pubkey)) return "not a member";
    return e;
  }

  private async handle(req: IncomingMessage): Promise<{ status: number; body: string | Uint8Array; type?: string }> {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const body = new Uint8Array(Buffer.concat(chunks));
    const url = req.url ?? "/";
    if (req.method === "PUT" && url === "/upload") {
      const auth = this.authorization(req, "upload");
      this.requests.push({ method: "PUT", url, ...(typeof auth === "object" && { authorization: auth }) });
      if (typeof auth === "string") return { status: 401, body: auth, type: "text/plain" };
      const hash = createHash("sha256").update(body).digest("hex");
      if (req.headers["x-sha-256"] !== hash || auth.tags.find((t) => t[0] === "x")?.[1] !== hash) {
        return { status: 400, body: "hash mismatch", type: "text/plain" };
      }
      if (this.refuseNext) {
        const { status, text } = this.refuseNext;
        this.refuseNext = null;
        return { status, body: text, type: "text/plain" };
      }
      const type = String(req.headers["content-type"] ?? "application/octet-stream");
      this.blobs.set(hash, { bytes: body, type, uploader: auth.pubkey });
      return { status: 200, body: JSON.stringify({ url: `${this.origin}/${hash}`, sha256: hash, type, size: body.length, uploaded: 1 }) };
    }
    if (req.method === "GET") {
      const auth = this.authorization(req, "get");
      this.requests.push({ method: "GET", url, ...(typeof auth === "object" && { authorization: auth }) });
      if (typeof auth === "string") return { status: 401, body: auth, type: "text/plain" };
      const server = auth.tags.find((t) => t[0] === "server")?.[1];
      if (server !== new URL(this.origin).host) return { status: 403, body: "wrong server", type: "text/plain" };
      const blob = this.blobs.get(url.slice(1));
      return blob ? { status: 200, body: blob.bytes, type: blob.type } : { status: 404, body: "not found", type: "text/plain" };
    }
    return { status: 404, body: "not found", type: "text/plain" };
  }
}
