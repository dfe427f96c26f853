// One chat relay: the socket, the member's authentication, subscriptions with flow control,
// queries, counts and publishing, and reconnection. Every event handed on has been verified.
import { systemClock, type Clock, type TimerId } from "../../../lib/clock";
import { CHANNEL_KINDS, Kind } from "../events/kinds";
import {
  completeTemplate,
  EventVerifier,
  isEphemeralKind,
  type EventTemplate,
  type Filter,
  type NostrEvent,
  type Signer,
} from "../events/nostr";
import { cutText } from "../../../lib/text";
import { browserSocketFactory, type RelaySocket, type SocketFactory } from "./socket";

export type RelayState = "idle" | "connecting" | "authenticating" | "ready" | "failed" | "closed";

export interface Subscription {
  id: string;
  filters: Filter[];
  onEvent: (event: NostrEvent) => void;
  onEose?: () => void;
  /** Runs when the relay ends the subscription (CLOSED) or, when given, when the socket closes. */
  onEnd?: (message: string) => void;
  /** An empty first answer is asked again after each of the retry delays before it counts. */
  retryEmpty?: boolean;
}

export interface PublishResult {
  id: string;
  accepted: boolean;
  message: string;
}

/** Where the window says it is back online ("online" events). */
export interface OnlineTarget {
  addEventListener(type: "online", listener: () => void): void;
  removeEventListener(type: "online", listener: () => void): void;
}

export interface RelayClientOptions {
  relayUrl: string;
  signer: Signer;
  socketFactory?: SocketFactory;
  /** REQs awaiting their end of stored events at once; 0 or less: no limit. */
  maxInflightReqs?: number;
  reqStallMs?: number;
  emptyEoseRetryMs?: number[];
  /** Longest wait between reconnections; 0 or less: never reconnect. */
  maxBackoffMs?: number;
  publishTimeoutMs?: number;
  onState?: (state: RelayState, detail?: string) => void;
  onlineTarget?: OnlineTarget | null;
  clock?: Clock;
  /** A connection not through its authentication by then is dropped and tried again; 0: never. */
  handshakeTimeoutMs?: number;
  /** A probe is sent only when nothing arrived for this long (unless forced). */
  probeIdleMs?: number;
  /** A probe unanswered for this long means the connection is dead. */
  probeTimeoutMs?: number;
  /**
   * Checks events away from the page's own work (a worker, or in slices); events and every
   * frame after them then wait, in order, for their answer. Without it each event is checked
   * as it arrives.
   */
  verifyBatch?: BatchVerifier;
}

/** Answers, for each event in order, whether its id and signature hold. */
export type BatchVerifier = (events: unknown[]) => Promise<boolean[]>;

interface ActiveSubscription extends Subscription {
  received: number;
  retries: number;
  sent: boolean;
  awaiting: boolean;
  retryTimer?: TimerId;
}

type Listener = (state: RelayState, detail?: string) => void;

/** The most events handed to the verifier at once: small enough that the first ones are shown early. */
const VERIFY_BATCH = 64;
/** Batches under verification at once (the verifier spreads each over its workers). */
const VERIFY_PARALLEL = 4;

/** A frame waiting its turn, or a run of events with their checks once they started. */
type InboxEntry = { socket: RelaySocket; frame: unknown[] } | { socket: RelaySocket; events: unknown[][]; results?: Promise<boolean[]> };

/** A filter no event matches: what a probe asks for, so the answer is an immediate end of stored events. */
const PROBE_FILTER: Filter = { ids: ["0".repeat(64)], limit: 0 };

/** The address a relay expects in an authentication event: scheme and host, without path. */
export function relayAddress(relayUrl: string): string {
  try {
    const url = new URL(relayUrl);
    const secure = url.protocol === "wss:" || url.protocol === "https:";
    return (secure ? "wss://" : "ws://") + url.host.toLowerCase();
  } catch {
    return relayUrl.trim().toLowerCase();
  }
}

function defaultOnlineTarget(): OnlineTarget | null {
  const w = (globalThis as { window?: OnlineTarget }).window;
  return w && typeof w.addEventListener === "function" ? w : null;
}

export class RelayClient {
  readonly relayUrl: string;
  private readonly signer: Signer;
  private readonly socketFactory: SocketFactory;
  private readonly clock: Clock;
  private readonly maxInflight: number;
  private readonly reqStallMs: number;
  private readonly retryDelays: number[];
  private readonly maxBackoffMs: number;
  private readonly publishTimeoutMs: number;
  private readonly handshakeTimeoutMs: number;
  private readonly probeIdleMs: number;
  private readonly probeTimeoutMs: number;
  private readonly onlineTarget: OnlineTarget | null;
  private readonly verifier = new EventVerifier();

  private current: RelayState = "idle";
  private detail: string | undefined;
  private socket: RelaySocket | undefined;
  private readonly subscriptions = new Map<string, ActiveSubscription>();
  private readonly pending = new Map<string, { resolve: (r: PublishResult) => void; timer: TimerId }[]>();
  private readonly counting = new Map<string, { resolve: (n: number | null) => void; timer: TimerId }>();
  private readonly inflight = new Map<string, TimerId>();
  private queue: string[] = [];
  private readonly closing = new Map<string, number>();
  private readonly probes = new Set<string>();
  private authId: string | undefined;
  private backoff = 1000;
  private stopped = false;
  private waiters: ((ready: boolean) => void)[] = [];
  private readonly listeners = new Set<Listener>();
  private sequence = 0;
  private reconnectTimer: TimerId | undefined;
  private handshakeTimer: TimerId | undefined;
  private probeTimer: TimerId | undefined;
  private lastFrameAt = 0;
  private listeningOnline = false;
  private readonly onState?: Listener;
  private readonly verifyBatch?: BatchVerifier;
  /** Frames waiting behind events under verification, each with the socket it came on. */
  private inbox: InboxEntry[] = [];
  /** Batches handed to the verifier and not answered yet. */
  private checking = 0;
  private draining = false;

  constructor(options: RelayClientOptions) {
    this.relayUrl = options.relayUrl;
    this.signer = options.signer;
    this.socketFactory = options.socketFactory ?? browserSocketFactory;
    this.clock = options.clock ?? systemClock;
    this.maxInflight = options.maxInflightReqs ?? 2;
    this.reqStallMs = options.reqStallMs ?? 10_000;
    this.retryDelays = options.emptyEoseRetryMs ?? [600, 2000];
    this.maxBackoffMs = options.maxBackoffMs ?? 30_000;
    this.publishTimeoutMs = options.publishTimeoutMs ?? 10_000;
    this.handshakeTimeoutMs = options.handshakeTimeoutMs ?? 20_000;
    this.probeIdleMs = options.probeIdleMs ?? 30_000;
    this.probeTimeoutMs = options.probeTimeoutMs ?? 10_000;
    this.onlineTarget = options.onlineTarget === undefined ? defaultOnlineTarget() : options.onlineTarget;
    this.onState = options.onState;
    this.verifyBatch = options.verifyBatch;
  }

  get state(): RelayState {
    return this.current;
  }
  /** Why the client failed: the relay's refusal or "auth_sign_failed". */
  get failure(): string | undefined {
    return this.current === "failed" ? this.detail : undefined;
  }
  get publicKey(): string {
    return this.signer.publicKey;
  }
  get canEncryptToSelf(): boolean {
    return typeof this.signer.encryptToSelf === "function" && typeof this.signer.decryptFromSelf === "function";
  }

  // ------------------------------------------------------------------ connection

  /** Resolves true once authenticated; false when the client fails or closes first. */
  connect(): Promise<boolean> {
    this.stopped = false;
    this.listenOnline(true);
    if (this.current === "ready") return Promise.resolve(true);
    const settled = new Promise<boolean>((resolve) => this.waiters.push(resolve));
    if (this.current !== "connecting" && this.current !== "authenticating") {
      // The verifier gets ready (its workers start) while the connection is made.
      this.verifyBatch?.([]).catch(() => {});
      this.open();
    }
    return settled;
  }

  /** Stops for good: no reconnection until `connect` is called again. */
  close(): void {
    this.stopped = true;
    this.clearTimer("reconnectTimer");
    this.listenOnline(false);
    const socket = this.detach();
    if (socket) {
      this.endSocketWork();
      try {
        socket.close();
      } catch {
        /* already closed */
      }
    }
    this.setState("closed");
  }

  onStateChange(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  /**
   * Checks that the relay still answers, for the page's tick and for a wake from sleep: a ready
   * connection that was quiet (or any, when forced) is sent a request that every relay answers at
   * once; no answer in time drops the connection and a new one is made. A forced probe while
   * waiting to reconnect reconnects now.
   */
  probe(options: { force?: boolean } = {}): void {
    if (this.stopped) return;
    if (this.current === "closed") {
      if (options.force) this.reconnectNow();
      return;
    }
    if (this.current !== "ready" || this.probeTimer !== undefined) return;
    if (!options.force && this.clock.now() - this.lastFrameAt < this.probeIdleMs) return;
    const id = `probe:${++this.sequence}`;
    this.probes.add(id);
    this.probeTimer = this.clock.setTimeout(() => {
      this.probeTimer = undefined;
      this.dropSocket();
    }, this.probeTimeoutMs);
    this.send(["REQ", id, PROBE_FILTER]);
  }

  private open(): void {
    this.clearTimer("reconnectTimer");
    this.setState("connecting");
    let socket: RelaySocket;
    try {
      socket = this.socketFactory(this.relayUrl);
    } catch (error) {
      this.setState("failed", error instanceof Error ? error.message : String(error));
      return;
    }
    this.socket = socket;
    this.lastFrameAt = this.clock.now();
    socket.onmessage = (event) => this.onFrame(socket, event.data);
    socket.onclose = () => {
      if (socket === this.socket) this.onSocketClosed();
    };
    socket.onerror = () => {}; // the close that follows is what counts
    if (this.handshakeTimeoutMs > 0) {
      this.handshakeTimer = this.clock.setTimeout(() => {
        this.handshakeTimer = undefined;
        if (socket === this.socket && this.current !== "ready") this.dropSocket();
      }, this.handshakeTimeoutMs);
    }
  }

  private reconnectNow(): void {
    this.clearTimer("reconnectTimer");
    this.backoff = 1000;
    this.open();
  }

  private onOnline = () => {
    if (this.stopped) return;
    if (this.current === "closed") this.reconnectNow();
    else if (this.current === "ready") this.probe({ force: true });
  };

  private listenOnline(on: boolean): void {
    if (!this.onlineTarget || on === this.listeningOnline) return;
    this.listeningOnline = on;
    if (on) this.onlineTarget.addEventListener("online", this.onOnline);
    else this.onlineTarget.removeEventListener("online", this.onOnline);
  }

  /** Takes the socket out of use; its late messages and close are ignored. */
  private detach(): RelaySocket | undefined {
    const socket = this.socket;
    this.socket = undefined;
    this.inbox = [];
    if (socket) socket.onmessage = socket.onclose = socket.onerror = socket.onopen = null;
    return socket;
  }

  /** Gives up on a connection that does not answer, as if it had closed. */
  private dropSocket(): void {
    const socket = this.detach();
    if (!socket) return;
    try {
      socket.close();
    } catch {
      /* already closed */
    }
    this.onSocketClosed();
  }

  private onSocketClosed(): void {
    this.detach();
    this.endSocketWork();
    if (this.stopped || this.current === "failed") return;
    this.setState("closed");
    if (this.maxBackoffMs <= 0) return;
    const wait = Math.min(this.backoff, this.maxBackoffMs);
    this.backoff = Math.min(this.backoff * 2, this.maxBackoffMs);
    this.reconnectTimer = this.clock.setTimeout(() => {
      this.reconnectTimer = undefined;
      if (!this.stopped && this.current === "closed") this.open();
    }, wait);
  }

  /** Ends what the closed socket was doing; long-lived subscriptions wait to be sent again. */
  private endSocketWork(): void {
    this.clearTimer("handshakeTimer");
    this.clearTimer("probeTimer");
    this.authId = undefined;
    for (const [id, waiters] of this.pending) {
      for (const w of waiters) {
        this.clock.clearTimeout(w.timer);
        w.resolve({ id, accepted: false, message: "connection-closed" });
      }
    }
    this.pending.clear();
    for (const c of [...this.counting.values()]) c.resolve(null);
    this.counting.clear();
    const ended: ActiveSubscription[] = [];
    for (const sub of [...this.subscriptions.values()]) {
      this.clearRetry(sub);
      sub.sent = false;
      sub.awaiting = false;
      if (sub.onEnd) {
        this.subscriptions.delete(sub.id);
        ended.push(sub);
      }
    }
    this.closing.clear();
    this.probes.clear();
    for (const timer of this.inflight.values()) this.clock.clearTimeout(timer);
    this.inflight.clear();
    this.queue = [];
    for (const sub of ended) sub.onEnd?.("connection-closed");
  }

  private setState(state: RelayState, detail?: string): void {
    const changed = state !== this.current || detail !== this.detail;
    this.current = state;
    this.detail = detail;
    if (changed) {
      this.onState?.(state, detail);
      for (const l of [...this.listeners]) l(state, detail);
    }
    if (state === "ready" || state === "failed" || state === "closed") {
      const waiters = this.waiters;
      this.waiters = [];
      for (const w of waiters) w(state === "ready");
    }
  }

  private fail(message: string): void {
    this.setState("failed", message);
    const socket = this.detach();
    this.endSocketWork();
    try {
      socket?.close();
    } catch {
      /* already closed */
    }
  }

  // ------------------------------------------------------------------ frames

  private send(frame: unknown[]): void {
    const socket = this.socket;
    if (!socket) return;
    try {
      socket.send(JSON.stringify(frame));
    } catch {
      /* a socket that cannot send closes; its close does the rest */
    }
  }

  private onFrame(socket: RelaySocket, data: unknown): void {
    if (socket !== this.socket) return;
    this.lastFrameAt = this.clock.now();
    this.clearTimer("probeTimer"); // anything from the relay shows it is alive
    if (typeof data !== "string") return;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (!Array.isArray(frame) || typeof frame[0] !== "string") return;
    // While events are being checked, everything after them waits its turn (an end of stored
    // events must not overtake the events it ends).
    if (this.verifyBatch && (frame[0] === "EVENT" || this.inbox.length > 0)) {
      this.enqueue(socket, frame);
      return;
    }
    this.dispatch(socket, frame);
  }

  /**
   * Puts a frame behind the events under verification. Events join the last batch not yet
   * handed to the verifier; an end of stored events frees its REQ's slot at once (the relay is
   * done with it), though its subscription hears of it only after the events before it.
   */
  private enqueue(socket: RelaySocket, frame: unknown[]): void {
    if (frame[0] === "EVENT") {
      // Events of no subscription are not worth checking.
      if (typeof frame[1] !== "string" || !this.subscriptions.has(frame[1])) return;
      const last = this.inbox[this.inbox.length - 1];
      if (last && "events" in last && !last.results && last.socket === socket && last.events.length < VERIFY_BATCH) {
        last.events.push(frame);
      } else {
        this.inbox.push({ socket, events: [frame] });
      }
    } else {
      const id = frame[1];
      // A REQ of the same id waiting for this slot would take this end of stored events as its own.
      if (frame[0] === "EOSE" && typeof id === "string" && !this.queue.includes(id)) this.release(id);
      this.inbox.push({ socket, frame });
    }
    this.startChecks();
    void this.drain();
  }

  /** Hands waiting batches to the verifier, in order, while fewer than its limit are under way. */
  private startChecks(): void {
    const verify = this.verifyBatch;
    if (!verify) return;
    for (const entry of this.inbox) {
      if (this.checking >= VERIFY_PARALLEL) return;
      if (!("events" in entry) || entry.results) continue;
      this.checking++;
      const events = entry.events.map((f) => f[2]);
      entry.results = Promise.resolve()
        .then(() => verify(events))
        .catch(() => events.map(() => false))
        .finally(() => {
          this.checking--;
          this.startChecks();
        });
    }
  }

  /** Handles waiting frames in order; a batch of events once its checks are answered. */
  private async drain(): Promise<void> {
    if (this.draining) return;
    this.draining = true;
    try {
      while (this.inbox.length > 0) {
        const head = this.inbox[0];
        if (head.socket !== this.socket) {
          this.inbox.shift();
          continue;
        }
        if (!("events" in head)) {
          this.inbox.shift();
          this.dispatch(head.socket, head.frame);
          continue;
        }
        // Not handed to the verifier yet: the checks under way start it when they end.
        if (!head.results) return;
        const results = await head.results;
        if (this.inbox[0] !== head) continue; // the socket was let go meanwhile
        this.inbox.shift();
        head.events.forEach((f, i) => this.onEvent(f[1] as string, f[2], results[i] === true));
      }
    } finally {
      this.draining = false;
    }
  }

  private dispatch(socket: RelaySocket, frame: unknown[]): void {
    const id = typeof frame[1] === "string" ? frame[1] : undefined;
    switch (frame[0]) {
      case "AUTH":
        if (id !== undefined) void this.authenticate(socket, id);
        return;
      case "OK":
        if (id !== undefined) this.onOk(id, frame[2] === true, typeof frame[3] === "string" ? frame[3] : "");
        return;
      case "EVENT":
        if (id !== undefined) this.onEvent(id, frame[2], this.verifier.verify(frame[2]));
        return;
      case "EOSE":
        if (id !== undefined) this.onEose(id);
        return;
      case "COUNT":
        if (id !== undefined) this.onCount(id, frame[2]);
        return;
      case "CLOSED":
        if (id !== undefined) this.onClosed(id, typeof frame[2] === "string" ? frame[2] : "");
        return;
    }
  }

  private async authenticate(socket: RelaySocket, challenge: string): Promise<void> {
    this.setState("authenticating");
    let event: NostrEvent;
    try {
      event = await this.signLocal({
        kind: Kind.auth,
        content: "",
        tags: [
          ["challenge", challenge],
          ["relay", relayAddress(this.relayUrl)],
        ],
      });
    } catch {
      if (socket === this.socket && !this.stopped) this.fail("auth_sign_failed");
      return;
    }
    if (socket !== this.socket || this.stopped) return;
    this.authId = event.id;
    this.send(["AUTH", event]);
  }

  private onOk(id: string, accepted: boolean, message: string): void {
    if (id === this.authId) {
      this.authId = undefined;
      if (accepted) this.onAuthenticated();
      else this.fail(message);
      return;
    }
    const waiters = this.pending.get(id);
    if (!waiters) return;
    this.pending.delete(id);
    for (const w of waiters) {
      this.clock.clearTimeout(w.timer);
      w.resolve({ id, accepted, message });
    }
  }

  private onAuthenticated(): void {
    this.backoff = 1000;
    this.clearTimer("handshakeTimer");
    // Ready before the REQs go out, and announced after, so a listener that subscribes on
    // "ready" is not sent twice.
    const before = this.current;
    this.current = "ready";
    for (const sub of this.subscriptions.values()) {
      sub.retries = 0;
      this.sendReq(sub);
    }
    this.current = before;
    this.setState("ready");
  }

  private onEvent(id: string, event: unknown, valid: boolean): void {
    const sub = this.subscriptions.get(id);
    if (!sub) return;
    sub.received++;
    if (valid) sub.onEvent(event as NostrEvent);
  }

  private onEose(id: string): void {
    if (this.probes.delete(id)) {
      this.send(["CLOSE", id]);
      this.closing.set(id, (this.closing.get(id) ?? 0) + 1);
      return;
    }
    // Whether it was awaiting is read first: releasing the slot may send a queued REQ of the same id.
    const sub = this.subscriptions.get(id);
    const awaiting = sub?.awaiting === true;
    this.release(id);
    if (!sub || !awaiting) return;
    sub.awaiting = false;
    if (sub.retryEmpty && sub.received === 0 && sub.retries < this.retryDelays.length) {
      const wait = this.retryDelays[sub.retries++];
      sub.retryTimer = this.clock.setTimeout(() => {
        sub.retryTimer = undefined;
        if (this.subscriptions.get(id) === sub) this.sendReq(sub);
      }, wait);
      return;
    }
    sub.onEose?.();
  }

  private onCount(id: string, body: unknown): void {
    const c = this.counting.get(id);
    if (!c) return;
    const n = body && typeof body === "object" ? (body as { count?: unknown }).count : undefined;
    c.resolve(typeof n === "number" && Number.isFinite(n) ? n : null);
  }

  private onClosed(id: string, message: string): void {
    this.counting.get(id)?.resolve(null);
    this.probes.delete(id);
    const unanswered = this.closing.get(id) ?? 0;
    if (unanswered > 0) {
      if (unanswered === 1) this.closing.delete(id);
      else this.closing.set(id, unanswered - 1);
      return;
    }
    const sub = this.subscriptions.get(id);
    if (!sub) return;
    this.subscriptions.delete(id);
    this.clearRetry(sub);
    this.queue = this.queue.filter((q) => q !== id);
    this.release(id);
    sub.onEnd?.(message);
  }

  // ------------------------------------------------------------------ REQ flow control

  private sendReq(sub: ActiveSubscription): void {
    if (this.current !== "ready") return;
    const full = this.maxInflight > 0 && this.inflight.size >= this.maxInflight;
    if (full || this.inflight.has(sub.id)) {
      if (!this.queue.includes(sub.id)) this.queue.push(sub.id);
      return;
    }
    this.sendNow(sub);
  }

  private sendNow(sub: ActiveSubscription): void {
    this.queue = this.queue.filter((q) => q !== sub.id);
    this.inflight.set(
      sub.id,
      this.clock.setTimeout(() => this.release(sub.id), this.reqStallMs),
    );
    sub.received = 0;
    sub.awaiting = true;
    sub.sent = true;
    this.send(["REQ", sub.id, ...sub.filters]);
  }

  /** Frees a REQ's slot and sends what waits, in order. */
  private release(id: string): void {
    const timer = this.inflight.get(id);
    if (timer === undefined) return;
    this.clock.clearTimeout(timer);
    this.inflight.delete(id);
    if (this.current !== "ready") return;
    let i = 0;
    while (i < this.queue.length && (this.maxInflight <= 0 || this.inflight.size < this.maxInflight)) {
      const next = this.subscriptions.get(this.queue[i]);
      if (!next) this.queue.splice(i, 1);
      else if (this.inflight.has(next.id)) i++;
      else this.sendNow(next);
    }
  }

  // ------------------------------------------------------------------ subscriptions

  /** Subscribes (replacing one of the same id); the remover closes it at the relay. */
  subscribe(subscription: Subscription): () => void {
    const existing = this.subscriptions.get(subscription.id);
    if (existing) this.clearRetry(existing);
    const sub: ActiveSubscription = { ...subscription, received: 0, retries: 0, sent: false, awaiting: false };
    this.subscriptions.set(sub.id, sub);
    this.sendReq(sub);
    return () => this.unsubscribe(sub);
  }

  private unsubscribe(sub: ActiveSubscription): void {
    if (this.subscriptions.get(sub.id) !== sub) return;
    this.subscriptions.delete(sub.id);
    this.clearRetry(sub);
    this.queue = this.queue.filter((q) => q !== sub.id);
    if (sub.sent && this.current === "ready") {
      this.send(["CLOSE", sub.id]);
      this.closing.set(sub.id, (this.closing.get(sub.id) ?? 0) + 1);
    }
  }

  subscribeChannel(channelId: string, onEvent: (e: NostrEvent) => void, limit = 100, onEose?: () => void, retryEmpty = false): () => void {
    return this.subscribe({
      id: `c:${channelId}`,
      filters: [{ kinds: CHANNEL_KINDS, "#h": [channelId], limit }],
      onEvent,
      onEose,
      retryEmpty,
    });
  }

  subscribeMembership(onEvent: (e: NostrEvent) => void, onEose?: () => void, retryEmpty = false): () => void {
    return this.subscribe({
      id: "membership",
      filters: [{ kinds: [Kind.channelMemberAdded, Kind.channelMemberRemoved], "#p": [this.publicKey] }],
      onEvent,
      onEose,
      retryEmpty,
    });
  }

  subscribeFilter(id: string, filters: Filter[], onEvent: (e: NostrEvent) => void, onEose?: () => void, retryEmpty = false): () => void {
    return this.subscribe({ id, filters, onEvent, onEose, retryEmpty });
  }

  /** The stored events matching the filters; [] at once when not ready. */
  query(filters: Filter[], options: { label?: string; timeoutMs?: number; retryEmpty?: boolean } = {}): Promise<NostrEvent[]> {
    if (this.current !== "ready") return Promise.resolve([]);
    const id = cutText(`q${++this.sequence}:${options.label ?? "query"}`, 256);
    return new Promise((resolve) => {
      const events: NostrEvent[] = [];
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        this.clock.clearTimeout(timer);
        remove();
        resolve(events);
      };
      const timer = this.clock.setTimeout(finish, options.timeoutMs ?? 10_000);
      const remove = this.subscribe({
        id,
        filters,
        onEvent: (e) => void events.push(e),
        onEose: finish,
        onEnd: finish,
        retryEmpty: options.retryEmpty,
      });
    });
  }

  /** How many stored events match; null when not ready, not answered in time, or refused. */
  count(filters: Filter[], options: { label?: string; timeoutMs?: number } = {}): Promise<number | null> {
    if (this.current !== "ready") return Promise.resolve(null);
    const id = cutText(`n${++this.sequence}:${options.label ?? "count"}`, 256);
    return new Promise((resolve) => {
      const finish = (n: number | null) => {
        this.clock.clearTimeout(timer);
        this.counting.delete(id);
        resolve(n);
      };
      const timer = this.clock.setTimeout(() => finish(null), options.timeoutMs ?? 8000);
      this.counting.set(id, { resolve: finish, timer });
      this.send(["COUNT", id, ...filters]);
    });
  }

  // ------------------------------------------------------------------ publishing and signing

  /** Sends an event (a template is signed first) and waits for the relay's verdict. */
  async publish(event: NostrEvent | EventTemplate): Promise<PublishResult> {
    const signed = this.isOwnSigned(event) ? event : await this.signLocal(event);
    if (this.current !== "ready") return { id: signed.id, accepted: false, message: "not-connected" };
    if (isEphemeralKind(signed.kind)) {
      this.send(["EVENT", signed]);
      return { id: signed.id, accepted: true, message: "" };
    }
    return new Promise((resolve) => {
      const timer = this.clock.setTimeout(() => {
        const waiters = (this.pending.get(signed.id) ?? []).filter((w) => w.resolve !== resolve);
        if (waiters.length) this.pending.set(signed.id, waiters);
        else this.pending.delete(signed.id);
        resolve({ id: signed.id, accepted: false, message: "timeout" });
      }, this.publishTimeoutMs);
      this.pending.set(signed.id, [...(this.pending.get(signed.id) ?? []), { resolve, timer }]);
      this.send(["EVENT", signed]);
    });
  }

  private isOwnSigned(event: NostrEvent | EventTemplate): event is NostrEvent {
    const e = event as Partial<NostrEvent>;
    return typeof e.sig === "string" && typeof e.id === "string" && e.pubkey === this.publicKey;
  }

  /** Signs a template with the member's signer (time now, empty content and tags by default). */
  signLocal(template: EventTemplate): Promise<NostrEvent> {
    return this.signer.sign(completeTemplate(template, this.clock.now()));
  }

  encryptToSelf(plaintext: string): Promise<string> {
    if (!this.signer.encryptToSelf) return Promise.reject(new Error("signer_cannot_encrypt"));
    return this.signer.encryptToSelf(plaintext);
  }

  decryptFromSelf(payload: string): Promise<string> {
    if (!this.signer.decryptFromSelf) return Promise.reject(new Error("signer_cannot_decrypt"));
    return this.signer.decryptFromSelf(payload);
  }

  // ------------------------------------------------------------------ helpers

  private clearRetry(sub: ActiveSubscription): void {
    if (sub.retryTimer !== undefined) this.clock.clearTimeout(sub.retryTimer);
    sub.retryTimer = undefined;
  }

  private clearTimer(name: "reconnectTimer" | "handshakeTimer" | "probeTimer"): void {
    const timer = this[name];
    if (timer !== undefined) this.clock.clearTimeout(timer);
    this[name] = undefined;
  }
}
