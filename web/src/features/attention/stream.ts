// The Home surface's stream: tells the feed when its list changed, with a cursor so a reconnect
// only hears what it missed. Reconnects with back-off until stopped; a stream that opened
// another organization is tried again only after five minutes.
import type { Clock } from "../../lib/clock";
import { decodeOr, text, v } from "../../lib/decode";
import { services } from "../../config/services";
import { orgIdText, type OrgId } from "../../session/orgId";
import { openStream, reconnect, streamProtocols, type StreamHandle } from "../../session/stream";

export const SURFACE_PROTOCOL = "zunvek-surface.v1";
export const STREAM_BACKOFF_START_MS = 1_000;
export const STREAM_BACKOFF_MAX_MS = 30_000;
export const WRONG_ORG_WAIT_MS = 300_000;

export interface AttentionStreamHost {
  clock: Clock;
  token(): Promise<string>;
  /** The organization sent along in the subprotocols. */
  identityOrganization(): OrgId | null;
  setLive(live: boolean): void;
  /** The list changed: read it again soon. */
  changed(): void;
  log(line: string): void;
  open?: typeof openStream;
}

const seqOf = v.fallback(v.nullable(v.pipe(v.number(), v.finite())), null);
const surfaceMessage = v.object({ type: text, organization_uuid: orgIdText, latest_seq: seqOf, seq: seqOf });

export class AttentionStream {
  private stopped = true;
  private generation = 0;
  private current: StreamHandle | null = null;
  /** The last sequence number heard, or null. */
  cursor: number | null = null;

  constructor(private host: AttentionStreamHost) {}

  /** Starts for a surface of an organization; any earlier stream stops. */
  start(surfaceUuid: string, organization: OrgId): void {
    this.stop();
    this.stopped = false;
    this.cursor = null;
    void this.loop(++this.generation, surfaceUuid, organization);
  }

  stop(): void {
    this.stopped = true;
    this.generation++;
    this.current?.close();
    this.current = null;
  }

  private live(generation: number) {
    return !this.stopped && generation === this.generation;
  }

  private advance(seq: number | null) {
    if (seq !== null) this.cursor = Math.max(this.cursor ?? 0, seq);
  }

  private async loop(generation: number, surface: string, organization: OrgId): Promise<void> {
    await reconnect({
      clock: this.host.clock,
      open: this.host.open ?? openStream,
      running: () => this.live(generation),
      target: async () => {
        const protocols = streamProtocols(SURFACE_PROTOCOL, await this.host.token(), this.host.identityOrganization());
        const after = this.cursor !== null ? `?after_seq=${this.cursor}` : "";
        return { url: `${services.stream}/streaming/surface/${encodeURIComponent(surface)}${after}`, protocols };
      },
      onMessage: (raw, attempt) => {
        const m = decodeOr(surfaceMessage, raw, { type: "", organization_uuid: "" as OrgId, latest_seq: null, seq: null });
        switch (m.type) {
          case "hello": {
            if (m.organization_uuid && m.organization_uuid !== organization) {
              attempt.mismatch();
              return;
            }
            attempt.helloed();
            this.host.setLive(true);
            const changed = this.cursor === null || (m.latest_seq !== null && m.latest_seq > this.cursor);
            this.advance(m.latest_seq);
            if (changed) this.host.changed();
            return;
          }
          case "surface.attention":
            this.advance(m.seq);
            this.host.changed();
            return;
          case "surface.patch":
            this.advance(m.seq);
            return;
          case "surface.resync":
            this.cursor = null;
            this.host.changed();
            return;
        }
      },
      onConnection: (handle) => (this.current = handle),
      onEnd: () => this.host.setLive(false),
      // Stryker disable next-line StringLiteral: a log line
      failed: (reason) => this.host.log(`attention stream failed to connect: ${reason}`),
      log: (line) => this.host.log(line),
      backoffStartMs: STREAM_BACKOFF_START_MS,
      backoffMaxMs: STREAM_BACKOFF_MAX_MS,
      mismatchWaitMs: WRONG_ORG_WAIT_MS,
    });
  }
}
