// Unread counts per channel: the relay counts the messages after the member's read marker; what
// the chat has loaded corrects that count (the member's own messages and status lines are not
// unread) and fills in when the relay cannot count.
import { systemClock, type Clock, type TimerId } from "../../../lib/clock";
import { Kind } from "../events/kinds";
import type { RelayClient } from "../relay/client";
import type { ReadState } from "./readState";

/** A message the chat has loaded, as far as counting needs it. */
export interface LoadedMessage {
  createdAt: number;
  own: boolean;
  /** A status line (not written by a member). */
  status: boolean;
  /** Accepted by the relay (not only shown while sending). */
  confirmed: boolean;
}

export interface UnreadCountsOptions {
  relay: RelayClient;
  readState: ReadState;
  /** The loaded messages of a channel. */
  loaded: (channel: string) => readonly LoadedMessage[];
  /** Channels to count; default: every channel with a marker. */
  channels?: () => Iterable<string>;
  onCounts: (counts: Map<string, number>) => void;
  clock?: Clock;
  delayMs?: number;
}

/** The count shown for one channel. */
export function unreadCount(relayCount: number | null, marker: number, loaded: readonly LoadedMessage[]): number {
  let own = 0;
  let status = 0;
  let others = 0;
  for (const m of loaded) {
    if (m.createdAt <= marker) continue;
    if (m.status) status++;
    else if (m.own) own += m.confirmed ? 1 : 0;
    else if (m.confirmed) others++;
  }
  const counted = relayCount === null ? 0 : Math.max(0, relayCount - own - status);
  return Math.max(counted, others);
}

export class UnreadCounts {
  private readonly clock: Clock;
  private readonly delayMs: number;
  private timer: TimerId | undefined;
  private running: Promise<void> | null = null;
  private again = false;
  private stops: (() => void)[] = [];

  constructor(private readonly options: UnreadCountsOptions) {
    this.clock = options.clock ?? systemClock;
    this.delayMs = options.delayMs ?? 250;
  }

  /** Recounts on every change of the markers and whenever the relay becomes ready. */
  start(): void {
    if (this.stops.length) return;
    this.stops = [
      this.options.readState.onChange(() => this.changed()),
      this.options.relay.onStateChange((state) => state === "ready" && this.changed()),
    ];
    this.changed();
  }

  stop(): void {
    for (const stop of this.stops.splice(0)) stop();
    if (this.timer !== undefined) this.clock.clearTimeout(this.timer);
    this.timer = undefined;
  }

  /** Something changed (markers, loaded messages): count again shortly. */
  changed(): void {
    if (this.timer !== undefined) this.clock.clearTimeout(this.timer);
    this.timer = this.clock.setTimeout(() => {
      this.timer = undefined;
      void this.recount();
    }, this.delayMs);
  }

  private async recount(): Promise<void> {
    if (this.running) {
      this.again = true;
      return;
    }
    const { relay, readState } = this.options;
    if (!readState.loaded || relay.state !== "ready") return;
    this.running = (async () => {
      const wanted = this.options.channels ? new Set(this.options.channels()) : null;
      const markers = [...readState.all()].filter(([channel]) => !wanted || wanted.has(channel));
      const counted = await Promise.all(
        markers.map(async ([channel, marker]) => {
          const n = await relay.count([{ kinds: [Kind.message], "#h": [channel], since: marker + 1 }], {
            label: `unread:${channel.slice(0, 8)}`,
          });
          return [channel, unreadCount(n, marker, this.options.loaded(channel))] as const;
        }),
      );
      this.options.onCounts(new Map(counted));
    })();
    try {
      await this.running;
    } finally {
      this.running = null;
      if (this.again) {
        this.again = false;
        this.changed();
      }
    }
  }
}
