// Local coding sessions: the ACP client that speaks JSON-RPC 2.0 to agents on this computer
// through the native `acp_*` commands and events, and the store of the sessions of this page.
// Sessions last as long as the page; nothing of them is kept.
import { errorText, invoke, isDesktopApp, listenUntilStopped } from "../../native";
import type { AcpEngine, Json, JsonObject } from "../../native/contract";
import type { Clock, TimerId } from "../../lib/clock";
import { listOf, optText, record, text, v } from "../../lib/decode";
import { Store, useSelector } from "../../lib/store";
import type { Notify } from "../notifications/announcers";
import { localSessionFinished, localSessionNeedsOk } from "../notifications/texts";
import {
  applyUpdate,
  failureText,
  openPermissions,
  permissionItem,
  stopNotice,
  type NoticeTone,
  type PermissionOption,
  type TranscriptItem,
} from "./transcript";

export type SessionStatus = "starting" | "ready" | "working" | "ended" | "failed";

export interface LocalSession {
  handle: string;
  engine: AcpEngine;
  cwd: string;
  status: SessionStatus;
  sessionId: string | null;
  agentName: string | null;
  modes: { id: string; name: string }[];
  mode: string | null;
  items: TranscriptItem[];
  error: string | null;
  startedAt: number;
  /** Who asked for this work, when it came from someone else (a platform ticket). */
  requestedBy: string | null;
}

export interface AcpState {
  engines: AcpEngine[];
  sessions: LocalSession[];
}

/** The native side of ACP sessions; tests give their own. */
export interface AcpNative {
  engines(): Promise<AcpEngine[]>;
  start(engine: string, cwd: string): Promise<string>;
  send(handle: string, message: Json): Promise<unknown>;
  stop(handle: string): Promise<unknown>;
  /** Subscribes to the agents' messages and exits; answers the stop. */
  listen(
    onMessage: (handle: string, message: unknown) => void,
    onExit: (handle: string, code: number | null, stderrTail: string) => void,
  ): () => void;
}

export const nativeAcp: AcpNative = {
  engines: () => invoke("acp_engines"),
  start: (engine, cwd) => invoke("acp_start", { engine, cwd }),
  send: (handle, message) => invoke("acp_send", { handle, message }),
  stop: (handle) => invoke("acp_stop", { handle }),
  listen: (onMessage, onExit) => {
    const stops = [
      listenUntilStopped("acp://message", (e) => onMessage(e.payload.handle, e.payload.message)),
      listenUntilStopped("acp://exit", (e) => onExit(e.payload.handle, e.payload.code, e.payload.stderr_tail)),
    ];
    return () => stops.forEach((s) => s());
  },
};

/** How long "initialize" and "session/new" may take: a first start may fetch the agent's adapter. */
export const START_STEP_LIMIT_MS = 120_000;
export const AGENT_STOPPED = "The agent stopped.";
export const CLIENT_INFO = { name: "merovant-vistrel", title: "Merovant Vistrel", version: "0.1.0" };
export const unsupported = (method: string) => `${method} is not supported by Merovant Vistrel`;
const noAnswer = (label: string, step: string) =>
  `${label} didn’t answer “${step}” within ${START_STEP_LIMIT_MS / 60_000} minutes, so it was stopped. Check that it works on its own, then start again.`;

export interface LocalSessionsDeps {
  clock: Clock;
  notify: Notify;
  native?: AcpNative;
  /** Whether the window has the focus (default: the document's). */
  hasFocus?: () => boolean;
  /** Whether the native side is there (default: inside the desktop app). */
  desktop?: () => boolean;
}

/**
 * How long a start whose message could not be written waits for the agent's exit and its reason.
 * The exit always follows (the program reports every agent's end once its output closes); the
 * limit only keeps the start from waiting forever if it never comes, so it is generous: on a busy
 * machine the exit can arrive seconds after the failed write.
 */
export const EXIT_WAIT_MS = 30_000;

/** How many exits of agents without a session are kept for a start that has yet to see them. */
const UNCLAIMED_EXITS_KEPT = 16;

/** A message that could not be written to the agent (it has usually just ended). */
class SendError extends Error {}

interface Pending {
  resolve: (result: Record<string, unknown>) => void;
  reject: (error: Error) => void;
  timer: TimerId | null;
}

/** A JSON-RPC id as agents send them: a text or a number; anything else is none. */
const idOf = (x: unknown): string | number | undefined => (typeof x === "string" || typeof x === "number" ? x : undefined);

const newSessionAnswer = v.object({
  sessionId: text,
  modes: v.fallback(
    v.object({
      currentModeId: v.fallback(v.nullable(v.string()), null),
      availableModes: listOf(
        v.pipe(
          v.object({ id: text, name: optText }),
          v.transform((m) => ({ id: m.id, name: m.name ?? m.id })),
        ),
      ),
    }),
    { currentModeId: null, availableModes: [] },
  ),
});

export class LocalSessions extends Store<AcpState> {
  private native: AcpNative;
  private pending = new Map<string, Pending>();
  /** One counter for every session of the page, so request ids are unique across them. */
  private nextId = 1;
  private unlisten: (() => void) | null = null;
  private exitWaiters = new Map<string, () => void>();
  /**
   * Exits of agents the store has no session for yet: an agent that ends at once can be reported
   * before the answer to its start is. Kept briefly (a few) so the start can still see them.
   */
  private unclaimedExits = new Map<string, { code: number | null; stderrTail: string }>();

  constructor(private deps: LocalSessionsDeps) {
    super({ engines: [], sessions: [] });
    this.native = deps.native ?? nativeAcp;
  }

  private get desktop(): boolean {
    return (this.deps.desktop ?? isDesktopApp)();
  }

  private hasFocus(): boolean {
    // Stryker disable next-line ConditionalExpression,StringLiteral: the page always has a document; the check serves tests without one
    return (this.deps.hasFocus ?? (() => typeof document === "undefined" || document.hasFocus()))();
  }

  session(handle: string): LocalSession | undefined {
    return this.get().sessions.find((s) => s.handle === handle);
  }

  private update(handle: string, change: (s: LocalSession) => Partial<LocalSession>): void {
    const { sessions } = this.get();
    // Stryker disable next-line ConditionalExpression: without the session the map below changes nothing either
    if (!sessions.some((s) => s.handle === handle)) return;
    this.patch({ sessions: sessions.map((s) => (s.handle === handle ? { ...s, ...change(s) } : s)) });
  }

  private append(handle: string, item: TranscriptItem): void {
    this.update(handle, (s) => ({ items: [...s.items, item] }));
  }

  private notice(handle: string, text: string, tone: NoticeTone): void {
    this.append(handle, { kind: "notice", text, tone });
  }

  async loadEngines(): Promise<void> {
    if (!this.desktop) return;
    // Stryker disable next-line ArrowFunction,BlockStatement: a log line; no engines either way
    const engines = await this.native.engines().catch((error: unknown) => {
      // Stryker disable next-line StringLiteral: a log line
      console.warn("acp: couldn't list the engines:", errorText(error));
      return null;
    });
    if (engines) this.patch({ engines });
  }

  private subscribe_(): void {
    if (this.unlisten || !this.desktop) return;
    this.unlisten = this.native.listen(
      (handle, message) => this.onMessage(handle, message),
      (handle, code, tail) => this.onExit(handle, code, tail),
    );
  }

  dispose(): void {
    this.unlisten?.();
    this.unlisten = null;
  }

  /** Sends one request; settles with its answer, its error, the agent's end or the time limit. */
  private request(handle: string, method: string, params: JsonObject, limit?: { ms: number; text: string }) {
    const id = this.nextId++;
    const key = `${handle}:${id}`;
    return new Promise<Record<string, unknown>>((resolve, reject) => {
      const timer =
        limit === undefined
          ? null
          : this.deps.clock.setTimeout(() => {
              // Stryker disable next-line ConditionalExpression: a settled request's timer is cleared, so it never finds it gone
              if (!this.pending.delete(key)) return;
              reject(new Error(limit.text));
            }, limit.ms);
      this.pending.set(key, { resolve, reject, timer });
      this.native.send(handle, { jsonrpc: "2.0", id, method, params }).catch((error) => {
        // Stryker disable next-line ConditionalExpression: a settled promise ignores a second settling
        if (!this.pending.delete(key)) return;
        // Stryker disable next-line ConditionalExpression,EqualityOperator: clearing no timer, or one whose request is gone, does nothing
        if (timer !== null) this.deps.clock.clearTimeout(timer);
        reject(new SendError(errorText(error)));
      });
    });
  }

  private settle(key: string): Pending | undefined {
    const p = this.pending.get(key);
    if (!p) return undefined;
    this.pending.delete(key);
    // Stryker disable next-line ConditionalExpression,EqualityOperator: a timer left running finds its request gone and does nothing
    if (p.timer !== null) this.deps.clock.clearTimeout(p.timer);
    return p;
  }

  private answerAgent(handle: string, message: JsonObject): void {
    // Stryker disable next-line ArrowFunction,StringLiteral: a log line
    const logFailure = (error: unknown) => console.warn("acp: couldn't answer the agent:", errorText(error));
    void this.native.send(handle, { jsonrpc: "2.0", ...message }).catch(logFailure);
  }

  /** One message of an agent (the event "acp://message"). */
  onMessage(handle: string, raw: unknown): void {
    const r = v.parse(record, raw);
    // Stryker disable next-line ConditionalExpression,StringLiteral: a message without a method is refused either way; only the refusal's wording differs
    const m = { id: idOf(r.id), method: typeof r.method === "string" ? r.method : "", params: v.parse(record, r.params) };
    // Stryker disable next-line ConditionalExpression: an answer without an id matches no request, and the cases below ignore it too
    if (m.id !== undefined && ("result" in r || "error" in r)) {
      const p = this.settle(`${handle}:${m.id}`);
      if (!p) return;
      if ("error" in r) p.reject(new Error(v.parse(optText, v.parse(record, r.error).message) ?? "request failed"));
      else p.resolve(v.parse(record, r.result));
      return;
    }
    const session = this.session(handle);
    switch (m.method) {
      case "session/update": {
        const update = v.parse(record, m.params.update);
        if (update.sessionUpdate === "current_mode_update") {
          this.update(handle, () => ({ mode: v.parse(optText, update.currentModeId) }));
        }
        this.update(handle, (s) => {
          const items = applyUpdate(s.items, update);
          // Stryker disable next-line ConditionalExpression: the same list again changes nothing
          return items === s.items ? {} : { items };
        });
        return;
      }
      case "session/request_permission": {
        if (m.id === undefined) return;
        const item = permissionItem(m.id, m.params);
        this.append(handle, item);
        if (session && !this.hasFocus()) {
          const toolTitle = v.parse(text, v.parse(record, m.params.toolCall).title);
          void this.deps.notify(localSessionNeedsOk(handle, session.engine.label, toolTitle)).catch(() => {});
        }
        return;
      }
      // Stryker disable next-line ConditionalExpression,StringLiteral: the program's file notices carry no id, which the default case ignores too
      case "_vistrel/fs":
        return;
      default:
        if (m.id !== undefined) {
          this.answerAgent(handle, { id: m.id, error: { code: -32601, message: unsupported(m.method) } });
        }
    }
  }

  /** An agent's end (the event "acp://exit"). */
  onExit(handle: string, code: number | null, stderrTail: string): void {
    this.exitWaiters.get(handle)?.();
    for (const [key] of [...this.pending]) {
      // Stryker disable next-line OptionalChaining: the key was just read from the pending requests
      if (key.startsWith(`${handle}:`)) this.settle(key)?.reject(new Error(AGENT_STOPPED));
    }
    const session = this.session(handle);
    if (!session) {
      this.unclaimedExits.set(handle, { code, stderrTail });
      if (this.unclaimedExits.size > UNCLAIMED_EXITS_KEPT) {
        this.unclaimedExits.delete(this.unclaimedExits.keys().next().value!);
      }
      return;
    }
    // An ended session stays ended; a failed one keeps the reason it failed with (stopping a
    // session whose start failed reports an exit without a code, which is no reason of its own).
    if (session.status === "ended" || session.status === "failed") return;
    if (session.status === "starting" || (code !== null && code !== 0)) {
      this.update(handle, () => ({ status: "failed", error: failureText(session.engine.label, stderrTail) }));
    } else {
      this.update(handle, () => ({ status: "ended", error: null }));
    }
  }

  /** Starts an agent in a folder; a failure of `acp_start` propagates and adds no session. */
  async start(engine: AcpEngine, cwd: string, requestedBy: string | null = null): Promise<string> {
    this.subscribe_();
    const handle = await this.native.start(engine.id, cwd);
    const session: LocalSession = {
      handle,
      engine,
      cwd,
      status: "starting",
      sessionId: null,
      agentName: null,
      modes: [],
      mode: null,
      items: [],
      error: null,
      startedAt: this.deps.clock.now(),
      requestedBy,
    };
    this.patch({ sessions: [session, ...this.get().sessions] });
    const early = this.unclaimedExits.get(handle);
    if (early) {
      this.unclaimedExits.delete(handle);
      this.onExit(handle, early.code, early.stderrTail);
    }
    try {
      const init = await this.request(
        handle,
        "initialize",
        {
          protocolVersion: 1,
          clientCapabilities: { fs: { readTextFile: true, writeTextFile: true }, terminal: false },
          clientInfo: CLIENT_INFO,
        },
        { ms: START_STEP_LIMIT_MS, text: noAnswer(engine.label, "initialize") },
      );
      const created = await this.request(
        handle,
        "session/new",
        { cwd, mcpServers: [] },
        { ms: START_STEP_LIMIT_MS, text: noAnswer(engine.label, "session/new") },
      );
      const agentInfo = v.parse(record, init.agentInfo);
      const answer = v.parse(newSessionAnswer, created);
      this.update(handle, () => ({
        status: "ready",
        sessionId: answer.sessionId,
        agentName: v.parse(optText, agentInfo.title) ?? v.parse(optText, agentInfo.name),
        modes: answer.modes.availableModes,
        mode: answer.modes.currentModeId,
      }));
    } catch (error) {
      // An agent that ended at once fails the write first; its exit tells why it ended.
      // (When the exit came first, the session already failed with its reason.)
      // Stryker disable next-line OptionalChaining: the first write fails before the session can be removed
      if (error instanceof SendError && this.session(handle)?.status === "starting") {
        await this.exitOf(handle, EXIT_WAIT_MS);
      }
      if (this.session(handle)?.status !== "failed") {
        this.update(handle, () => ({ status: "failed", error: errorText(error) }));
      }
      void this.native.stop(handle).catch(() => {});
    }
    return handle;
  }

  /** Settles when the agent's exit arrives, or after `limitMs`. */
  private exitOf(handle: string, limitMs: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = this.deps.clock.setTimeout(done, limitMs);
      const waiters = this.exitWaiters;
      function done() {
        waiters.delete(handle);
        resolve();
      }
      this.exitWaiters.set(handle, () => {
        this.deps.clock.clearTimeout(timer);
        done();
      });
    });
  }

  /** Sends a prompt to a ready session; settles when the turn ends. */
  async prompt(handle: string, promptText: string): Promise<void> {
    const session = this.session(handle);
    if (!session?.sessionId || session.status !== "ready") return;
    this.update(handle, (s) => ({ status: "working", items: [...s.items, { kind: "user", text: promptText }] }));
    try {
      const answer = await this.request(handle, "session/prompt", {
        sessionId: session.sessionId,
        prompt: [{ type: "text", text: promptText }],
      });
      const notice = stopNotice(v.parse(optText, answer.stopReason) ?? "end_turn");
      if (notice) this.notice(handle, notice, "muted");
      this.update(handle, (s) => (s.status === "working" ? { status: "ready" } : {}));
      if (!this.hasFocus()) {
        void this.deps.notify(localSessionFinished(handle, session.engine.label, promptText)).catch(() => {});
      }
    } catch (error) {
      this.update(handle, (s) => (s.status === "working" ? { status: "ready" } : {}));
      this.notice(handle, errorText(error), "danger");
    }
  }

  /** Asks the agent to stop the current turn. */
  cancel(handle: string): void {
    const sessionId = this.session(handle)?.sessionId;
    if (!sessionId) return;
    void this.native
      .send(handle, { jsonrpc: "2.0", method: "session/cancel", params: { sessionId } })
      .catch((error) => this.notice(handle, errorText(error), "warning"));
  }

  async setMode(handle: string, modeId: string): Promise<void> {
    const sessionId = this.session(handle)?.sessionId;
    if (!sessionId) return;
    try {
      await this.request(handle, "session/set_mode", { sessionId, modeId });
      this.update(handle, () => ({ mode: modeId }));
    } catch (error) {
      this.notice(handle, `Couldn’t change mode: ${errorText(error)}`, "warning");
    }
  }

  /** Answers a permission request with an option, or cancels it (none). */
  answer(handle: string, requestId: string | number, option: PermissionOption | null): void {
    const outcome: JsonObject = option ? { outcome: "selected", optionId: option.optionId } : { outcome: "cancelled" };
    this.answerAgent(handle, { id: requestId, result: { outcome } });
    this.update(handle, (s) => ({
      items: s.items.map((i) =>
        // Stryker disable next-line ConditionalExpression: only permission items have a request id
        i.kind === "permission" && i.requestId === requestId && i.decided === null
          ? { ...i, decided: option ? option.name : "Cancelled" }
          : i,
      ),
    }));
  }

  async stop(handle: string): Promise<void> {
    this.update(handle, () => ({ status: "ended" }));
    await this.native.stop(handle).catch(() => {});
  }

  async remove(handle: string): Promise<void> {
    await this.native.stop(handle).catch(() => {});
    this.patch({ sessions: this.get().sessions.filter((s) => s.handle !== handle) });
  }
}

/** The open permission requests of a session. */
export const openPermissionCount = (s: LocalSession) => openPermissions(s.items);

export function useLocalSessions<T>(store: LocalSessions, select: (s: AcpState) => T, isEqual?: (a: T, b: T) => boolean): T {
  return useSelector(store, select, isEqual);
}
