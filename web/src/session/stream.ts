// The stream connection every platform websocket of the page uses, and the live event stream
// that tells the window when to refresh.
import { isDesktopApp } from "../native";
import { connectWebSocket } from "../native/websocket";
import { services } from "../config/services";
import { sleep, type Clock } from "../lib/clock";
import { decodeOr, text, v } from "../lib/decode";
import type { RefreshKind } from "./boardParts";

export type { RefreshKind };
import { base64UrlText } from "./jwt";
import { orgIdText, type OrgId } from "./orgId";

export const ORG_PROTOCOL = "zunvek-org.v1";
export const FLOW_PROTOCOL = "zunvek-flow.v1";

/** The stream's own protocol, the bearer token, then the organization when one is known. */
export function streamProtocols(protocol: string, token: string, organization: OrgId | null): string[] {
  return [protocol, `zunvek-bearer.${base64UrlText(token)}`, ...(organization ? [`zunvek-organization.${organization}`] : [])];
}

export interface StreamHandle {
  close(): void;
  closed: Promise<void>;
}

/** The URL as it may be logged: without its query. */
const withoutQuery = (url: string) => url.split("?")[0];

/**
 * Opens a stream: parsed JSON messages go to `onMessage` (unreadable ones are dropped); the
 * promise `closed` settles when the socket ends.
 */
export async function openStream(
  url: string,
  protocols: string[],
  onMessage: (message: Record<string, unknown>) => void,
  log: (line: string) => void = console.warn,
): Promise<StreamHandle> {
  const parse = (text: string) => {
    try {
      const v = JSON.parse(text);
      if (v && typeof v === "object") onMessage(v);
    } catch {
      /* not JSON: dropped */
    }
  };
  let finish!: () => void;
  const closed = new Promise<void>((resolve) => (finish = resolve));
  if (isDesktopApp()) {
    const socket = await connectWebSocket(
      url,
      (m) => {
        if (m.type === "Text") parse(m.data);
        else if (m.type === "Close") {
          if (m.data && m.data.code !== 1000) log(`socket closed ${m.data.code}: ${m.data.reason} (${withoutQuery(url)})`);
          finish();
        }
      },
      [["Sec-WebSocket-Protocol", protocols.join(", ")]],
    );
    return { close: () => void socket.close().catch(() => finish()), closed };
  }
  const socket = new WebSocket(url, protocols);
  await new Promise<void>((resolve, reject) => {
    socket.onopen = () => resolve();
    socket.onerror = () => reject(new Error("websocket failed"));
  });
  socket.onmessage = (e) => typeof e.data === "string" && parse(e.data);
  socket.onclose = (e) => {
    if (e.code !== 1000) log(`socket closed ${e.code}: ${e.reason} (${url})`);
    finish();
  };
  return { close: () => socket.close(1000, "Disconnected by client"), closed };
}

/** A workflow's flow stream. */
export async function openFlowStream(
  workflowId: string,
  token: string,
  organization: OrgId | null,
  onMessage: (message: Record<string, unknown>) => void,
  open: typeof openStream = openStream,
): Promise<StreamHandle> {
  return open(
    `${services.stream}/streaming/flow/${encodeURIComponent(workflowId)}`,
    streamProtocols(FLOW_PROTOCOL, token, organization),
    onMessage,
  );
}

/** Workflow types whose hints never ask for a refresh. */
export function isNoise(workflowType: string | null | undefined): boolean {
  if (!workflowType) return false;
  const last = workflowType.split(".").pop() ?? "";
  return (
    /(claim-next|-claim|heartbeat)$/.test(last) || /^(execution-sync|pool-reconcile)(-.*)?$/.test(last) || /^list-[a-z0-9-]*$/.test(last)
  );
}

/** What a message handler tells about the connection attempt it belongs to. */
export interface Attempt {
  /** The service greeted this window: the next attempt comes soon, and the back-off starts over. */
  helloed(): void;
  /** The service opened another organization: this connection closes, the next comes much later. */
  mismatch(): void;
}

export interface ReconnectOptions {
  clock: Clock;
  open: typeof openStream;
  /** False once the stream was stopped or replaced: the loop ends. */
  running(): boolean;
  /** Where the next attempt connects (asked before each). */
  target(): Promise<{ url: string; protocols: string[] }>;
  onMessage(message: Record<string, unknown>, attempt: Attempt): void;
  /** The connection of the attempt under way, or null between attempts. */
  onConnection(handle: StreamHandle | null): void;
  /** An attempt ended (its socket closed or never opened). */
  onEnd(): void;
  /** An attempt could not connect. */
  failed(reason: string): void;
  log(line: string): void;
  backoffStartMs: number;
  backoffMaxMs: number;
  mismatchWaitMs: number;
}

/**
 * Connects again and again until stopped: after a connection that was greeted the next comes
 * after the start pause, after another organization's greeting after the mismatch wait, else
 * after the back-off, which doubles up to its limit.
 */
export async function reconnect(o: ReconnectOptions): Promise<void> {
  let backoff = o.backoffStartMs;
  while (o.running()) {
    let greeted = false;
    let wrong = false;
    let handle: StreamHandle | null = null;
    const attempt: Attempt = {
      helloed: () => {
        greeted = true;
        backoff = o.backoffStartMs;
      },
      mismatch: () => {
        wrong = true;
        handle?.close();
      },
    };
    try {
      const { url, protocols } = await o.target();
      if (!o.running()) return;
      handle = await o.open(
        url,
        protocols,
        (raw) => {
          if (o.running() && !wrong) o.onMessage(raw, attempt);
        },
        o.log,
      );
      if (!o.running()) {
        handle.close();
        return;
      }
      o.onConnection(handle);
      // A mismatch told before the connection was handed over closes it now.
      if (wrong) handle.close();
      await handle.closed;
    } catch (error) {
      o.failed(error instanceof Error ? error.message : String(error));
    }
    o.onConnection(null);
    o.onEnd();
    if (!o.running()) return;
    await sleep(o.clock, wrong ? o.mismatchWaitMs : greeted ? o.backoffStartMs : backoff);
    backoff = Math.min(backoff * 2, o.backoffMaxMs);
  }
}

/** The live stream's messages as the window reads them; other types only keep the link. */
const liveMessage = v.object({ type: text, organization_uuid: orgIdText, entity: text, workflow_type: text });

export interface LiveStreamHost {
  clock: Clock;
  token(): Promise<string>;
  /** The organization the window expects, bare. */
  expectedOrganization(): OrgId | null;
  /** The organization sent along in the subprotocols. */
  identityOrganization(): OrgId | null;
  setConnected(connected: boolean): void;
  refresh(kinds: RefreshKind[]): void;
  chatNudge(): void;
  bumpInspectors(): void;
  log(line: string): void;
  open?: typeof openStream;
}

export const BACKOFF_START_MS = 1_000;
export const BACKOFF_MAX_MS = 15_000;
export const MISMATCH_WAIT_MS = 300_000;
export const HINT_DEBOUNCE_MS = 2_000;
export const HINT_SPACING_MS = 10_000;

/** One live event stream per window; reconnects with back-off until stopped. */
export class LiveStream {
  private stopped = true;
  private generation = 0;
  private current: StreamHandle | null = null;
  private pending = new Map<string, unknown>();
  private lastRun = new Map<string, number>();

  constructor(private host: LiveStreamHost) {}

  start(): void {
    this.stop();
    this.stopped = false;
    const generation = ++this.generation;
    void this.loop(generation);
  }

  stop(): void {
    this.stopped = true;
    this.generation++;
    this.current?.close();
    this.current = null;
    for (const t of this.pending.values()) this.host.clock.clearTimeout(t);
    this.pending.clear();
    this.host.setConnected(false);
  }

  private live(generation: number) {
    return !this.stopped && generation === this.generation;
  }

  private async loop(generation: number): Promise<void> {
    let expected: string | null = null;
    await reconnect({
      clock: this.host.clock,
      open: this.host.open ?? openStream,
      running: () => this.live(generation),
      target: async () => {
        expected = this.host.expectedOrganization();
        return {
          url: `${services.stream}/streaming/org`,
          protocols: streamProtocols(ORG_PROTOCOL, await this.host.token(), this.host.identityOrganization()),
        };
      },
      onMessage: (raw, attempt) => {
        const message = decodeOr(liveMessage, raw, { type: "", organization_uuid: "" as OrgId, entity: "", workflow_type: "" });
        if (message.type === "hello") {
          const org = message.organization_uuid;
          if (expected && org && org !== expected) {
            this.host.log(`live bus: the stream service opened organization ${org}, this window works in ${expected}; staying on polling`);
            attempt.mismatch();
            return;
          }
          attempt.helloed();
          this.host.setConnected(true);
        } else if (message.type === "hint") {
          if (!isNoise(message.workflow_type || null)) this.schedule(message.entity || "org");
        }
      },
      onConnection: (handle) => (this.current = handle),
      onEnd: () => this.host.setConnected(false),
      failed: (reason) => this.host.log(`live bus failed to connect: ${reason}`),
      log: (line) => this.host.log(line),
      backoffStartMs: BACKOFF_START_MS,
      backoffMaxMs: BACKOFF_MAX_MS,
      mismatchWaitMs: MISMATCH_WAIT_MS,
    });
  }

  /** At most one pending run per entity, no sooner than 2 s and 10 s after its last run. */
  private schedule(entity: string): void {
    if (this.pending.has(entity)) return;
    const now = this.host.clock.now();
    const last = this.lastRun.get(entity);
    const delay = Math.max(HINT_DEBOUNCE_MS, last === undefined ? 0 : last + HINT_SPACING_MS - now);
    this.pending.set(
      entity,
      this.host.clock.setTimeout(() => {
        this.pending.delete(entity);
        this.lastRun.set(entity, this.host.clock.now());
        this.run(entity);
      }, delay),
    );
  }

  private run(entity: string): void {
    if (entity === "sessions" || entity === "pipelines" || entity === "runners") this.host.refresh([entity]);
    else if (entity === "chat") this.host.chatNudge();
    else if (entity !== "storage") this.host.refresh(["pipelines", "sessions", "runners"]);
    if (entity !== "pipelines" && entity !== "chat") this.host.bumpInspectors();
  }
}
