// The assistant's side of the fake platform: conversations and their messages, the conversation
// workflows, scripted turns of "chat.conversation.send-message" (each a list of state answers
// and the flow stream messages its workflow sends), the optional operations behind their schema
// probe, steering answers, and the Home surface of the Needs-you feed with its stream.
import type { WebSocket } from "ws";
import { FakePlatform, type Reply, type WorkflowStep } from "./fakePlatform";

export { FakePlatform, fakeJwt } from "./fakePlatform";

export interface ZanConversation {
  conversation_uuid: string;
  title: string;
  last_message_preview?: string | null;
  message_count?: number;
  updated_at?: string;
  is_owner: boolean;
  role?: string;
  owner?: { user_uuid: string; name: string };
  participants?: { user_uuid: string; name: string; role: string }[];
  participant_count?: number;
  mode?: string;
  active_turn?: { workflow_id: string; user_uuid: string; name: string } | null;
}

export interface ZanMessage {
  message_uuid: string;
  role: string;
  content: string;
  created_at: string;
  metadata?: Record<string, unknown>;
}

export interface ScriptedTurn {
  /** The answer of the start and of each following state poll (the last repeats). */
  steps: WorkflowStep[];
  /** What the turn's flow stream sends once the page connects, then "completed". */
  flow?: Record<string, unknown>[];
  /** The answer the conversation holds afterwards (defaults to the final state's message). */
  persist?: boolean;
}

const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });

/** A turn that answers at once with `content`. */
export const answerTurn = (content: string, id: string, extra: Record<string, unknown> = {}): ScriptedTurn => ({
  steps: [
    {
      is_terminal: true,
      terminal_status: "success",
      state_data: { return_payload: { assistant_message: content, assistant_message_uuid: id, ...extra } },
    },
  ],
});

export class FakeZan {
  readonly conversations = new Map<string, { c: ZanConversation; messages: ZanMessage[] }>();
  /** The next answers of "chat.conversation.send-message", in order; when empty, an echo. */
  readonly turns: ScriptedTurn[] = [];
  /** The initial data of every turn started. */
  readonly sends: Record<string, any>[] = [];
  /** Optional workflow types whose schema answers (the others answer 404). */
  readonly available = new Set<string>();
  /** The next statuses of steering; when empty, "queued". */
  readonly steerAnswers: string[] = [];
  /** Pages larger than this answer "OutputTooLarge". */
  tooLargeAbove: number | null = null;
  /** The message list refuses the trace option. */
  refusesTrace = false;
  private seq = 0;
  private flows = new Map<object, Record<string, unknown>[]>();

  constructor(
    readonly platform: FakePlatform,
    readonly me = "11111111-1111-1111-1111-111111111111",
  ) {
    this.install();
  }

  add(c: Partial<ZanConversation> & { conversation_uuid: string }, messages: ZanMessage[] = []): this {
    this.conversations.set(c.conversation_uuid, { c: { title: "Chat", is_owner: true, ...c }, messages: [...messages] });
    return this;
  }

  message(role: string, content: string, extra: Partial<ZanMessage> = {}): ZanMessage {
    const n = ++this.seq;
    return { message_uuid: `m-${n}`, role, content, created_at: new Date(1_700_000_000_000 + n * 1000).toISOString(), ...extra };
  }

  /** A conversation of `count` messages, the person's and ZAN's in turn. */
  addLong(id: string, count: number, title = "Long chat"): this {
    const messages = Array.from({ length: count }, (_, i) =>
      this.message(
        i % 2 ? "assistant" : "user",
        i % 2 ? `Answer ${i}: **all good**, see \`step ${i}\`.\n\n- one\n- two` : `Question ${i}?`,
      ),
    );
    return this.add({ conversation_uuid: id, title, message_count: count }, messages);
  }

  /** Appends to a conversation as someone else would (the next read after the last id finds it). */
  post(id: string, m: ZanMessage): void {
    this.conversations.get(id)?.messages.push(m);
  }

  private conv(data: Record<string, any>) {
    return this.conversations.get(String(data.conversation_uuid));
  }

  private install(): void {
    const p = this.platform;
    for (const type of [
      "chat.conversation.share",
      "chat.conversation.unshare",
      "chat.conversation.update",
      "chat.conversation.append-event",
      "chat.conversation.steer",
    ]) {
      p.route(`GET /wf/api/workflows/types/${type}/schema`, () =>
        this.available.has(type) ? { json: { type, schema: {} } } : { status: 404, json: { message: `workflow type ${type} not found` } },
      );
    }
    p.workflow("data.chat.conversations.list", (d) => {
      const shared = d.scope === "shared";
      const list = [...this.conversations.values()].map((x) => x.c).filter((c) => (shared ? !c.is_owner : c.is_owner));
      return done({ conversations: list });
    });
    p.workflow("data.chat.conversations.get", (d) => {
      const x = this.conv(d);
      return x
        ? done({ conversation: x.c })
        : { is_terminal: true, terminal_status: "failed", state_data: { failure_reason: "conversation not found" } };
    });
    p.workflow("data.chat.messages.list", (d) => this.page(d));
    p.workflow("chat.conversation.create", (d) => {
      const id = `c-new-${++this.seq}`;
      this.add({ conversation_uuid: id, title: d.title, last_message_preview: null });
      return done({ conversation_uuid: id });
    });
    p.workflow("chat.conversation.archive", (d) => {
      this.conversations.delete(String(d.conversation_uuid));
      return done({});
    });
    p.workflow("chat.conversation.steer", () => done({ status: this.steerAnswers.shift() ?? "queued" }));
    p.workflow("chat.conversation.send-message", (d) => {
      this.sends.push(d);
      const turn = this.turns.shift() ?? answerTurn(`Echo: ${d.user_message}`, `a-${++this.seq}`);
      const x = this.conv(d);
      if (x) x.messages.push(this.message("user", d.user_message, { metadata: { author: { kind: "member", user_uuid: d.user_uuid } } }));
      const final = turn.steps.at(-1);
      const payload = (final?.state_data?.return_payload ?? {}) as Record<string, any>;
      if (x && turn.persist !== false && final?.terminal_status === "success" && payload.assistant_message_uuid) {
        x.messages.push({
          ...this.message("assistant", String(payload.assistant_message ?? "")),
          message_uuid: payload.assistant_message_uuid,
        });
      }
      if (turn.flow) this.flows.set(d, turn.flow);
      return turn.steps;
    });
    const previous = p.onStreamConnect;
    p.onStreamConnect = (socket, protocols, path, query) => {
      const flow = /^\/stream\/streaming\/flow\/(.+)$/.exec(path);
      if (flow) {
        const run = p.started.find((s) => s.id === decodeURIComponent(flow[1]));
        const messages = run ? this.flows.get(run.data) : undefined;
        void this.sendFlow(socket, messages ?? []);
        return;
      }
      previous(socket, protocols, path, query);
    };
  }

  private async sendFlow(socket: WebSocket, messages: Record<string, unknown>[]): Promise<void> {
    for (const m of [...messages, { type: "completed" }]) {
      // One message at a time, as the platform sends them while it works.
      await new Promise((r) => setTimeout(r, 5));
      if (socket.readyState !== socket.OPEN) return;
      socket.send(JSON.stringify(m));
    }
  }

  private page(d: Record<string, any>): WorkflowStep | (Reply & { reply: true }) {
    const fail = (reason: string) => ({ is_terminal: true, terminal_status: "failed", state_data: { failure_reason: reason } });
    if (this.refusesTrace && d.trace !== undefined) return fail("input: unknown field not in schema: trace");
    const limit = Number(d.limit);
    if (this.tooLargeAbove !== null && limit > this.tooLargeAbove) return fail(`OutputTooLarge: hard cap is ${this.tooLargeAbove}`);
    const x = this.conv(d);
    if (!x) return fail("conversation not found");
    const all = x.messages;
    let from = Math.max(0, all.length - limit);
    let to = all.length;
    if (d.before_message_uuid) {
      to = all.findIndex((m) => m.message_uuid === d.before_message_uuid);
      if (to < 0) to = 0;
      from = Math.max(0, to - limit);
    } else if (d.after_message_uuid) {
      const at = all.findIndex((m) => m.message_uuid === d.after_message_uuid);
      from = at + 1;
      to = Math.min(all.length, from + limit);
    }
    const messages = all.slice(from, to);
    return done({
      messages,
      first_message_uuid: messages[0]?.message_uuid ?? null,
      last_message_uuid: messages.at(-1)?.message_uuid ?? null,
      has_more_before: from > 0,
      has_more_after: to < all.length,
    });
  }
}

export interface SurfaceItem {
  id: string;
  severity: string;
  text: string;
  [k: string]: unknown;
}

/** The organization's Home surface: its attention list and its stream, scripted by the test. */
export class FakeSurface {
  items: SurfaceItem[] = [];
  rev = 1;
  computedAt: string | null = new Date().toISOString();
  heartbeat = "active";
  /** Whether the Home already exists (else "zan.surface.create" makes it). */
  exists = true;
  readonly surfaceUuid = "surface-1";
  /** Every signal the page sent. */
  readonly signals: Record<string, any>[] = [];
  /** Failures to answer signals with, in order. */
  readonly signalFailures: string[] = [];
  /** Open stream sockets, newest last, with the cursor each asked for. */
  readonly sockets: { socket: WebSocket; afterSeq: string | null }[] = [];
  /** What a new stream connection is told first (null: nothing). */
  hello: (() => Record<string, unknown> | null) | null = null;

  constructor(
    readonly platform: FakePlatform,
    readonly organization = "AAAAAAAA-0000-0000-0000-000000000001",
  ) {
    const list = () => ({ attention: this.items, attention_rev: this.rev, computed_at: this.computedAt });
    platform.workflow("data.zan.surface.home", () =>
      done(this.exists ? { surface_uuid: this.surfaceUuid, ...list(), surface: { heartbeat: { status: this.heartbeat } } } : {}),
    );
    platform.workflow("zan.surface.create", () => {
      this.exists = true;
      return done({ surface_uuid: this.surfaceUuid, heartbeat_status: this.heartbeat });
    });
    platform.workflow("data.zan.attention", () => done(list()));
    platform.workflow("zan.surface.touch", () => done({ heartbeat_status: this.heartbeat }));
    platform.workflow("zan.surface.signal", (d) => {
      this.signals.push(d);
      const failure = d.signal?.kind === "attention" ? this.signalFailures.shift() : undefined;
      if (failure) return { is_terminal: true, terminal_status: "failed", state_data: { failure_reason: failure } };
      if (d.signal?.kind === "attention") {
        this.items = this.items.filter((i) => i.id !== d.signal.id);
        this.rev++;
        return done(list());
      }
      return done({ heartbeat_status: this.heartbeat });
    });
    const previous = platform.onStreamConnect;
    platform.onStreamConnect = (socket, protocols, path, query) => {
      if (path !== `/stream/streaming/surface/${this.surfaceUuid}`) return previous(socket, protocols, path, query);
      this.sockets.push({ socket, afterSeq: query.get("after_seq") });
      const hello = this.hello ? this.hello() : { type: "hello", organization_uuid: this.organization, latest_seq: this.rev };
      if (hello) socket.send(JSON.stringify(hello));
    };
  }

  /**
   * Tells every open stream something happened, as the service tells each subscriber; answers
   * how many heard it. A page whose stream is not open yet hears of it from the next hello.
   */
  push(message: Record<string, unknown>): number {
    const open = this.sockets.map((s) => s.socket).filter((s) => s.readyState === s.OPEN);
    for (const s of open) s.send(JSON.stringify(message));
    return open.length;
  }
}
