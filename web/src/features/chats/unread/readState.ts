// The member's read markers (channel → the time of the last message read), kept at the relay in
// one record per slot, encrypted to the member's own key so only the member can read it.
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex } from "@noble/hashes/utils.js";
import { systemClock, type Clock, type TimerId } from "../../../lib/clock";
import { Kind } from "../events/kinds";
import type { NostrEvent } from "../events/nostr";
import { utf8Length } from "../events/text";
import type { RelayClient } from "../relay/client";

export interface ReadStateIdentity {
  slotId: string;
  clientId: string;
}

export interface ReadRecord {
  slotId: string;
  clientId: string;
  contexts: Map<string, number>;
}

const WEEK_SECONDS = 604_800;
const MAX_WRITTEN = 500;
const MAX_READ = 10_000;
const MAX_MARKER = 4_294_967_295;

/** The slot and client id every web client of this member shares. */
export function deriveIdentity(publicKey: string): ReadStateIdentity {
  const h = bytesToHex(sha256(new TextEncoder().encode(`merovant-chat-read-state:${publicKey}`)));
  return { slotId: h.slice(0, 32), clientId: `merovant-web-${h.slice(32, 48)}` };
}

const dValue = (slotId: string) => `read-state:${slotId}`;

/** A record's markers, or null when it is not a well-formed record of this member. */
export async function readRecord(
  event: NostrEvent,
  member: string,
  decrypt: (payload: string) => Promise<string>,
): Promise<ReadRecord | null> {
  if (event.kind !== Kind.readState || event.pubkey !== member) return null;
  const d = event.tags.filter((t) => t[0] === "d");
  const t = event.tags.filter((tag) => tag[0] === "t" && tag[1] === "read-state");
  if (d.length !== 1 || t.length !== 1) return null;
  const value = d[0][1] ?? "";
  if (!value.startsWith("read-state:")) return null;
  const slotId = value.slice("read-state:".length);
  if (!/^[\x20-\x7e]{1,64}$/.test(slotId)) return null;
  let body: unknown;
  try {
    body = JSON.parse(await decrypt(event.content));
  } catch {
    return null;
  }
  if (!body || typeof body !== "object") return null;
  const { v, client_id: clientId, contexts } = body as Record<string, unknown>;
  if (v !== 1 || typeof clientId !== "string" || clientId.length < 1 || clientId.length > 64) return null;
  if (!contexts || typeof contexts !== "object" || Array.isArray(contexts)) return null;
  const entries = Object.entries(contexts as Record<string, unknown>);
  if (entries.length > MAX_READ) return null;
  const markers = new Map<string, number>();
  for (const [key, at] of entries) {
    if (utf8Length(key) > 256 || typeof at !== "number" || !Number.isInteger(at) || at < 0 || at > MAX_MARKER) continue;
    markers.set(key, at);
  }
  return { slotId, clientId, contexts: markers };
}

export interface ReadStateOptions {
  relay: RelayClient;
  clock?: Clock;
  /** Read markers on (the default); off, nothing is read or written. */
  enabled?: boolean;
  identity?: ReadStateIdentity;
  writeDelayMs?: number;
}

export class ReadState {
  private readonly relay: RelayClient;
  private readonly clock: Clock;
  private readonly identity: ReadStateIdentity;
  private readonly writeDelayMs: number;
  readonly active: boolean;
  private readonly markers = new Map<string, number>();
  /** The markers of every record of this client's slot seen this session. */
  private readonly slotMarkers = new Map<string, number>();
  /** Channels marked here since the last accepted write, with the marker then. */
  private readonly touched = new Map<string, number>();
  private loadedFlag = false;
  private conflictFlag = false;
  private writeTimer: TimerId | undefined;
  private writing: Promise<void> | null = null;
  private writeWhenReady = false;
  private lastWritten: string | null = null;
  private lastWrittenAt = 0;
  private readonly listeners = new Set<() => void>();
  private stops: (() => void)[] = [];

  constructor(options: ReadStateOptions) {
    this.relay = options.relay;
    this.clock = options.clock ?? systemClock;
    this.identity = options.identity ?? deriveIdentity(options.relay.publicKey);
    this.writeDelayMs = options.writeDelayMs ?? 5000;
    this.active = options.enabled !== false && options.relay.canEncryptToSelf;
  }

  get loaded(): boolean {
    return this.loadedFlag;
  }
  /** Another client writes this member's slot: this one stops writing for the session. */
  get conflict(): boolean {
    return this.conflictFlag;
  }
  get slotId(): string {
    return this.identity.slotId;
  }
  marker(channel: string): number | undefined {
    return this.markers.get(channel);
  }
  all(): ReadonlyMap<string, number> {
    return this.markers;
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  /** Loads the last week's records and keeps listening for the member's other clients. */
  start(): void {
    if (!this.active || this.stops.length) return;
    let reading = Promise.resolve();
    const decrypt = (p: string) => this.relay.decryptFromSelf(p);
    const remove = this.relay.subscribe({
      id: "read-state",
      filters: [
        {
          kinds: [Kind.readState],
          authors: [this.relay.publicKey],
          "#t": ["read-state"],
          since: Math.floor(this.clock.now() / 1000) - WEEK_SECONDS,
        },
      ],
      onEvent: (event) => {
        reading = reading.then(async () => {
          const record = await readRecord(event, this.relay.publicKey, decrypt);
          if (record) this.take(record, event.created_at);
        });
      },
      onEose: () => {
        void reading.then(() => {
          if (this.loadedFlag) return;
          this.loadedFlag = true;
          this.changed();
        });
      },
    });
    const unlisten = this.relay.onStateChange((state) => {
      if (state === "ready" && this.writeWhenReady) void this.write();
    });
    this.stops = [remove, unlisten];
  }

  /** Stops listening; a write still waiting is done first. */
  async stop(): Promise<void> {
    await this.flush();
    for (const stop of this.stops.splice(0)) stop();
  }

  /**
   * Marks a channel read up to `at` (else the time of its last confirmed message), never later
   * than now; the record is written a little later, so a burst of marks makes one write.
   */
  markRead(channel: string, at: { time?: number; lastConfirmed?: number }): void {
    if (!this.active) return;
    const wanted = at.time ?? at.lastConfirmed;
    if (wanted === undefined || !Number.isFinite(wanted)) return;
    const time = Math.min(Math.floor(wanted), Math.floor(this.clock.now() / 1000));
    if ((this.markers.get(channel) ?? -1) >= time) return;
    this.markers.set(channel, time);
    this.touched.set(channel, time);
    this.changed();
    this.schedule(this.writeDelayMs);
  }

  /** Writes a scheduled record now (the chat view is going away). */
  async flush(): Promise<void> {
    if (this.writeTimer !== undefined) {
      this.clock.clearTimeout(this.writeTimer);
      this.writeTimer = undefined;
      await this.write();
    } else if (this.writing) {
      await this.writing;
    }
  }

  private schedule(ms: number): void {
    if (this.writeTimer !== undefined) this.clock.clearTimeout(this.writeTimer);
    this.writeTimer = this.clock.setTimeout(() => {
      this.writeTimer = undefined;
      void this.write();
    }, ms);
  }

  private take(record: ReadRecord, createdAt: number): void {
    if (record.slotId === this.identity.slotId) {
      if (record.clientId !== this.identity.clientId) this.conflictFlag = true;
      else {
        this.lastWrittenAt = Math.max(this.lastWrittenAt, createdAt);
        for (const [channel, at] of record.contexts) this.slotMarkers.set(channel, Math.max(at, this.slotMarkers.get(channel) ?? -1));
      }
    }
    let moved = false;
    for (const [channel, at] of record.contexts) {
      if ((this.markers.get(channel) ?? -1) < at) {
        this.markers.set(channel, at);
        moved = true;
      }
    }
    if (moved) this.changed();
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  private write(): Promise<void> {
    if (this.writing) {
      // One write at a time; what was marked meanwhile goes in the next.
      const after = this.writing.then(() => this.write());
      return after;
    }
    const run = this.writeOnce().finally(() => {
      if (this.writing === run) this.writing = null;
    });
    this.writing = run;
    return run;
  }

  private async writeOnce(): Promise<void> {
    if (this.conflictFlag || this.touched.size === 0) return;
    if (this.relay.state !== "ready") {
      this.writeWhenReady = true;
      return;
    }
    this.writeWhenReady = false;
    const own = await this.relay.query(
      [{ kinds: [Kind.readState], authors: [this.relay.publicKey], "#d": [dValue(this.identity.slotId)] }],
      { label: "read-state-own" },
    );
    let lastOwn = this.lastWrittenAt;
    for (const event of own) {
      const record = await readRecord(event, this.relay.publicKey, (p) => this.relay.decryptFromSelf(p));
      if (!record || record.slotId !== this.identity.slotId) continue;
      if (record.clientId !== this.identity.clientId) {
        this.conflictFlag = true;
        return;
      }
      lastOwn = Math.max(lastOwn, event.created_at);
      this.take(record, event.created_at);
    }
    // The record replaces the slot's last one, so it carries everything the slot held: what was
    // fetched now and what was seen earlier, in case this fetch came back short.
    const snapshot = new Map(this.touched);
    const merged = new Map(this.slotMarkers);
    for (const channel of snapshot.keys()) merged.set(channel, Math.max(this.markers.get(channel) ?? 0, merged.get(channel) ?? 0));
    const kept = [...merged].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1)).slice(0, MAX_WRITTEN);
    const text = JSON.stringify({ v: 1, client_id: this.identity.clientId, contexts: Object.fromEntries(kept) });
    const done = () => {
      for (const [channel, at] of snapshot) if (this.touched.get(channel) === at) this.touched.delete(channel);
    };
    if (text === this.lastWritten) return done();
    const content = await this.relay.encryptToSelf(text);
    const createdAt = Math.max(Math.floor(this.clock.now() / 1000), lastOwn + 1);
    const result = await this.relay.publish({
      kind: Kind.readState,
      content,
      created_at: createdAt,
      tags: [
        ["d", dValue(this.identity.slotId)],
        ["t", "read-state"],
      ],
    });
    if (!result.accepted) {
      if (this.relay.state !== "ready") this.writeWhenReady = true;
      return;
    }
    this.lastWritten = text;
    this.lastWrittenAt = createdAt;
    for (const [channel, at] of kept) this.slotMarkers.set(channel, at);
    done();
  }
}
