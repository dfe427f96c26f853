// A chat relay for tests: stored and live events, authentication of the member, counts, with
// switches for the ways real relays misbehave (stalls, empty answers, refusals, silence, drops).
// It runs over a real websocket server, or in memory for tests that drive time by hand.
import type { Server as HttpServer } from "node:http";
import { AddressInfo } from "node:net";
import { WebSocketServer, type WebSocket as WsSocket } from "ws";
import { matchFilters, type Filter as ToolsFilter } from "nostr-tools/filter";
import { verifyEvent } from "nostr-tools/pure";
import type { Filter, NostrEvent } from "../events/nostr";
import type { RelaySocket, SocketFactory } from "../relay/socket";

interface Peer {
  n: number;
  send(text: string): void;
  close(): void;
  challenge: string;
  authed: string | null;
  subs: Map<string, Filter[]>;
}

export interface ReceivedFrame {
  connection: number;
  frame: unknown[];
}

const isEphemeral = (k: number) => k >= 20_000 && k < 30_000;
const isReplaceable = (k: number) => k === 0 || k === 3 || (k >= 10_000 && k < 20_000);
const isAddressable = (k: number) => k >= 30_000 && k < 40_000;
const dTag = (e: NostrEvent) => e.tags.find((t) => t[0] === "d")?.[1] ?? "";

export class FakeRelay {
  /** The address the relay expects in authentication events ("ws://host:port"). */
  address = "ws://relay.test";
  /** Send an AUTH challenge to each new connection. */
  challenge = true;
  /** Refuse every authentication with this message. */
  refuseAuth: string | null = null;
  /** REQs of these ids get no answer at all (a stalled query). */
  stall: (subscriptionId: string) => boolean = () => false;
  /** The next this many REQs are answered with an empty end of stored events. */
  emptyAnswers = 0;
  /** Stop answering anything while the connection stays open (a relay gone quiet). */
  silent = false;
  /** Answer CLOSE with CLOSED, as many relays do. */
  answerClose = true;
  /** Accepted events reach the live subscriptions, the publisher's too (some relays keep them back). */
  echo = true;
  /** Decides on a published event; default: accept. */
  accept: (event: NostrEvent) => { ok: boolean; message?: string } = () => ({ ok: true });

  readonly events: NostrEvent[] = [];
  readonly received: ReceivedFrame[] = [];
  private peers = new Set<Peer>();
  private count = 0;
  private server: WebSocketServer | null = null;

  /** Frames of one type the relay received, in order. */
  frames(type: string): unknown[][] {
    return this.received.filter((r) => r.frame[0] === type).map((r) => r.frame);
  }
  get connections(): number {
    return this.peers.size;
  }
  get connectionsMade(): number {
    return this.count;
  }

  /** Stores an event as if another member had published it, and passes it to live subscriptions. */
  store(event: NostrEvent): void {
    if (!isEphemeral(event.kind)) {
      if (isReplaceable(event.kind) || isAddressable(event.kind)) {
        const same = (e: NostrEvent) =>
          e.kind === event.kind && e.pubkey === event.pubkey && (!isAddressable(e.kind) || dTag(e) === dTag(event));
        const older = this.events.findIndex(same);
        if (older >= 0) {
          if (this.events[older].created_at > event.created_at) return;
          this.events.splice(older, 1);
        }
      }
      this.events.push(event);
    }
    for (const peer of this.peers) {
      for (const [id, filters] of peer.subs) {
        if (matchFilters(filters as ToolsFilter[], event)) peer.send(JSON.stringify(["EVENT", id, event]));
      }
    }
  }

  /** Sends a frame (or any text) to every connection, as a relay that breaks the rules might. */
  sendAll(frame: unknown[] | string): void {
    for (const peer of this.peers) peer.send(typeof frame === "string" ? frame : JSON.stringify(frame));
  }

  /** Closes every connection from the relay's side. */
  drop(): void {
    for (const peer of [...this.peers]) peer.close();
  }

  private connect(send: (text: string) => void, close: () => void): Peer {
    const peer: Peer = { n: ++this.count, send, close, challenge: `challenge-${this.count}`, authed: null, subs: new Map() };
    this.peers.add(peer);
    if (this.challenge) send(JSON.stringify(["AUTH", peer.challenge]));
    return peer;
  }

  private disconnected(peer: Peer): void {
    this.peers.delete(peer);
  }

  private receive(peer: Peer, text: string): void {
    let frame: unknown;
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (!Array.isArray(frame)) return;
    this.received.push({ connection: peer.n, frame });
    if (this.silent) return;
    const reply = (...f: unknown[]) => peer.send(JSON.stringify(f));
    const [type, a] = frame as [string, unknown];
    if (type === "AUTH") {
      const e = a as NostrEvent;
      const tag = (name: string) => e?.tags?.find((t) => t[0] === name)?.[1];
      if (this.refuseAuth !== null) return reply("OK", e?.id, false, this.refuseAuth);
      const ok = verifyEvent(e as never) && e.kind === 22242 && tag("challenge") === peer.challenge && tag("relay") === this.address;
      if (ok) peer.authed = e.pubkey;
      return reply("OK", e?.id, ok, ok ? "" : "auth-required: bad authentication");
    }
    if (type === "EVENT") {
      const e = a as NostrEvent;
      if (!peer.authed) return reply("OK", e?.id, false, "auth-required: authenticate first");
      if (!verifyEvent(e as never)) return reply("OK", e?.id, false, "invalid: bad signature");
      const verdict = this.accept(e);
      if (verdict.ok && this.echo) this.store(e);
      else if (verdict.ok) this.events.push(e);
      return reply("OK", e.id, verdict.ok, verdict.message ?? "");
    }
    const id = a as string;
    const filters = frame.slice(2) as Filter[];
    if (type === "REQ") {
      if (!peer.authed) return reply("CLOSED", id, "auth-required: authenticate first");
      peer.subs.set(id, filters);
      if (this.stall(id)) return;
      if (this.emptyAnswers > 0) {
        this.emptyAnswers--;
        return reply("EOSE", id);
      }
      for (const e of this.matching(filters)) reply("EVENT", id, e);
      return reply("EOSE", id);
    }
    if (type === "CLOSE") {
      peer.subs.delete(id);
      if (this.answerClose) reply("CLOSED", id, "");
      return;
    }
    if (type === "COUNT") {
      if (!peer.authed) return reply("CLOSED", id, "auth-required: authenticate first");
      const seen = new Set<string>();
      for (const f of filters) for (const e of this.events) if (matchFilters([f as ToolsFilter], e)) seen.add(e.id);
      return reply("COUNT", id, { count: seen.size });
    }
  }

  /** Stored events for a REQ: newest first within each filter's limit. */
  private matching(filters: Filter[]): NostrEvent[] {
    const out = new Map<string, NostrEvent>();
    for (const f of filters) {
      const hits = this.events
        .filter((e) => matchFilters([{ ...f, limit: undefined } as ToolsFilter], e))
        .sort((x, y) => y.created_at - x.created_at);
      for (const e of f.limit === undefined ? hits : hits.slice(0, f.limit)) out.set(e.id, e);
    }
    return [...out.values()];
  }

  // ---------------------------------------------------------------- transports

  /** Serves the relay on a websocket at 127.0.0.1 (a free port); resolves to its address. */
  async listen(): Promise<string> {
    const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    this.server = server;
    await new Promise<void>((resolve) => server.once("listening", () => resolve()));
    this.address = `ws://127.0.0.1:${(server.address() as AddressInfo).port}`;
    this.accept_(server);
    return this.address;
  }

  /**
   * Serves the relay on the websocket upgrades of a server that answers other requests itself
   * (a media server at the relay's own host, over TLS); `address` is how members reach it.
   */
  attach(http: HttpServer, address: string): void {
    const server = new WebSocketServer({ noServer: true });
    this.server = server;
    this.address = address;
    http.on("upgrade", (req, socket, head) => server.handleUpgrade(req, socket, head, (ws) => server.emit("connection", ws, req)));
    this.accept_(server);
  }

  private accept_(server: WebSocketServer): void {
    server.on("connection", (ws: WsSocket) => {
      const peer = this.connect(
        (text) => ws.readyState === 1 && ws.send(text),
        () => ws.close(),
      );
      ws.on("message", (data, binary) => !binary && this.receive(peer, data.toString()));
      ws.on("close", () => this.disconnected(peer));
    });
  }

  async stop(): Promise<void> {
    this.drop();
    const server = this.server;
    this.server = null;
    if (server) await new Promise<void>((resolve) => server.close(() => resolve()));
  }

  /**
   * Sockets that reach this relay without a network: each delivery is a separate task, as over a
   * wire, so tests step through the conversation with `settle()`.
   */
  socketFactory(): SocketFactory {
    return () => {
      let peer: Peer | null = null;
      const socket: RelaySocket & { readyState: number } = {
        readyState: 0,
        onopen: null,
        onmessage: null,
        onclose: null,
        onerror: null,
        send: (text) => {
          if (socket.readyState !== 1) throw new Error("socket not open");
          setTimeout(() => peer && this.peers.has(peer) && this.receive(peer, text), 0);
        },
        close: () => setTimeout(end, 0),
      };
      const end = () => {
        if (socket.readyState === 3) return;
        socket.readyState = 3;
        if (peer) this.disconnected(peer);
        socket.onclose?.();
      };
      setTimeout(() => {
        if (socket.readyState !== 0) return;
        socket.readyState = 1;
        socket.onopen?.();
        peer = this.connect(
          (text) => setTimeout(() => socket.readyState === 1 && socket.onmessage?.({ data: text }), 0),
          () => setTimeout(end, 0),
        );
      }, 0);
      return socket;
    };
  }
}

/** Lets the in-memory relay and the client finish what they have to say to each other. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}
