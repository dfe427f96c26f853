// A scripted native side of ACP sessions for tests: it records what the page sends, lets the
// test play the agent's messages and exits, and answers the standard requests when asked to.
import type { AcpEngine, Json } from "../../../native/contract";
import type { AcpNative } from "../sessions";

export const ENGINE: AcpEngine = { id: "claude-code", label: "Claude Code", installed: true, launchable: true };

type Sent = { handle: string; message: Record<string, unknown> };

export class FakeAcp implements AcpNative {
  sent: Sent[] = [];
  stopped: string[] = [];
  handles = 0;
  startError: string | null = null;
  alive: string[] = [];
  engineList: AcpEngine[] = [ENGINE];
  /** Answers each request as it comes (null: the test answers by hand). */
  auto: ((handle: string, method: string, params: Record<string, unknown>) => Json | undefined) | null = null;
  private onMessage: ((handle: string, message: unknown) => void) | null = null;
  private onExit: ((handle: string, code: number | null, tail: string) => void) | null = null;
  listens = 0;

  engines = async () => this.engineList;
  start = async (_engine: string, _cwd: string) => {
    if (this.startError) throw this.startError;
    const handle = `h${++this.handles}`;
    this.alive.push(handle);
    return handle;
  };
  send = async (handle: string, message: Json) => {
    if (!this.alive.includes(handle)) throw "This session has ended.";
    const m = message as Record<string, unknown>;
    this.sent.push({ handle, message: m });
    const answer =
      this.auto && typeof m.method === "string" && m.id !== undefined
        ? this.auto(handle, m.method, (m.params ?? {}) as Record<string, unknown>)
        : undefined;
    if (answer !== undefined) queueMicrotask(() => this.agent(handle, { jsonrpc: "2.0", id: m.id, result: answer }));
    return null;
  };
  stop = async (handle: string) => {
    this.stopped.push(handle);
    this.alive = this.alive.filter((h) => h !== handle);
    return null;
  };
  running = async () => [...this.alive];
  listen = (onMessage: (handle: string, message: unknown) => void, onExit: (handle: string, code: number | null, tail: string) => void) => {
    this.listens++;
    this.onMessage = onMessage;
    this.onExit = onExit;
    return () => {
      this.onMessage = null;
      this.onExit = null;
    };
  };

  /** The agent writes one message. */
  agent(handle: string, message: unknown): void {
    this.onMessage?.(handle, message);
  }
  exit(handle: string, code: number | null, tail = ""): void {
    this.alive = this.alive.filter((h) => h !== handle);
    this.onExit?.(handle, code, tail);
  }
  /** The requests the page sent (with an id and a method), newest last. */
  requests(method?: string): Sent[] {
    return this.sent.filter((s) => s.message.id !== undefined && s.message.method && (!method || s.message.method === method));
  }
  update(handle: string, update: Record<string, unknown>): void {
    this.agent(handle, { jsonrpc: "2.0", method: "session/update", params: { sessionId: "s1", update } });
  }
}

/** Answers "initialize" and "session/new" as a well-behaved agent with modes. */
export function readyAgent(modes: string[] = ["default", "plan"], current = "default") {
  return (_handle: string, method: string): Json | undefined => {
    if (method === "initialize") return { protocolVersion: 1, agentInfo: { name: "fake", title: "Fake Agent" } };
    if (method === "session/new") {
      return { sessionId: "s1", modes: { currentModeId: current, availableModes: modes.map((id) => ({ id, name: id.toUpperCase() })) } };
    }
    return undefined;
  };
}

/** Lets queued promise work run. */
export const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
