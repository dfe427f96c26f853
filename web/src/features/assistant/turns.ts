// The assistant's answers, one turn at a time per conversation: a turn starts the send-message
// workflow, follows its flow stream for progress and polls its state until it ends, retries
// while someone else's turn holds the conversation, and ends with the assistant's message or a
// failure the person can read. What each conversation shows meanwhile lives in `TurnState`.
import { sleep } from "../../lib/clock";
import { decodeOr, optText, record, text, v } from "../../lib/decode";
import { Signal, Store } from "../../lib/store";
import { t } from "../../i18n/i18n";
import { failureKey, noteFailure } from "../../session/failure";
import { isStale } from "../../session/orgSession";
import { bareId } from "../../session/platform";
import type { StreamHandle } from "../../session/stream";
import type { ChatClient } from "./client";
import { metaSchema, traceSchema, type ActiveTurn, type Message, type TraceStep } from "./model";
import { addToTrace, entryProgress, readFlowMessage, transitionProgress, type ReasoningEntry } from "./progress";
import {
  busyWith,
  CONFIRMATION_MISMATCH,
  COULD_NOT_ANSWER,
  endedText,
  isConfirmationMismatch,
  isNotShared,
  isSuccessStatus,
  isTurnInProgress,
  NO_ANSWER,
  NO_RUN_ID,
  NOT_SHARED,
  remoteTurn,
  STOPPED,
  STOPPING,
  THINKING,
  TOO_LONG,
} from "./texts";

export const TURN_DEADLINE_MS = 900_000;
export const STATE_POLL_MS = 2_000;
export const BUSY_RETRY_MS = 4_000;
export const LOOK_AFTER_MS = 1_500;
export const SEND_TYPE = "chat.conversation.send-message";

/** What a conversation shows while the assistant works on it. */
export interface ConversationActivity {
  progress: string | null;
  remoteProgress: string | null;
  trace: TraceStep[];
  snapshot: Record<string, unknown> | null;
  running: boolean;
  /** Turns asked while another runs, waiting for it. */
  waiting: number;
}

export const idleActivity: ConversationActivity = {
  progress: null,
  remoteProgress: null,
  trace: [],
  snapshot: null,
  running: false,
  waiting: 0,
};

export interface TurnInput {
  text: string;
  providedInputs?: Record<string, unknown>;
  deepReasoning?: boolean;
  /** A conversation in coding mode is not proactive. */
  coding?: boolean;
}

/** A turn that ended without an answer: its text is for the person; `sent` tells whether it reached the platform. */
export class TurnFailed extends Error {
  constructor(
    message: string,
    readonly sent: boolean,
  ) {
    super(message);
    this.name = "TurnFailed";
  }
}

/** Opens a workflow's flow stream (tests give their own). */
export type FlowOpener = (workflowId: string, onMessage: (message: Record<string, unknown>) => void) => Promise<StreamHandle>;

interface Turn {
  controller: AbortController;
  started: boolean;
}

export class TurnState extends Store<Record<string, ConversationActivity>> {
  /** Told, with a conversation id, when its screen should look for new messages. */
  readonly look = new Signal<string>();
  private turns = new Map<string, Turn[]>();
  private queues = new Map<string, Promise<unknown>>();
  private remote = new Map<string, { workflowId: string; stop: () => void }>();

  constructor(
    private client: ChatClient,
    private openFlow: FlowOpener,
  ) {
    super({});
    client.org.signal.addEventListener("abort", () => this.endAll(), { once: true });
  }

  activity(conversationId: string): ConversationActivity {
    return this.get()[conversationId] ?? idleActivity;
  }

  private setActivity(conversationId: string, change: Partial<ConversationActivity>): void {
    const current = this.activity(conversationId);
    this.set({ ...this.get(), [conversationId]: { ...current, ...change } });
  }

  isRunning(conversationId: string): boolean {
    return (this.turns.get(conversationId) ?? []).length > 0;
  }

  /**
   * Asks the assistant; resolves to its answer. A turn asked while another of the same
   * conversation runs waits for it ("Waiting for the previous answer…" on its screen).
   */
  send(conversationId: string, input: TurnInput, onStart?: () => void, onSent?: () => void): Promise<Message> {
    const turn: Turn = { controller: new AbortController(), started: false };
    const list = this.turns.get(conversationId) ?? [];
    this.turns.set(conversationId, [...list, turn]);
    const waitsForOther = list.length > 0;
    if (waitsForOther) this.setActivity(conversationId, { waiting: this.activity(conversationId).waiting + 1 });
    const previous = this.queues.get(conversationId) ?? Promise.resolve();
    const result = previous
      .catch(() => {})
      .then(async () => {
        if (waitsForOther) this.setActivity(conversationId, { waiting: Math.max(0, this.activity(conversationId).waiting - 1) });
        if (turn.controller.signal.aborted) throw new TurnFailed(STOPPED, false);
        turn.started = true;
        onStart?.();
        return this.run(conversationId, input, turn.controller.signal, onSent);
      });
    const settled = result.then(
      () => {},
      () => {},
    );
    this.queues.set(conversationId, settled);
    void settled.then(() => this.finish(conversationId, turn));
    return result;
  }

  private finish(conversationId: string, turn: Turn): void {
    const rest = (this.turns.get(conversationId) ?? []).filter((t) => t !== turn);
    if (rest.length > 0) {
      this.turns.set(conversationId, rest);
      return;
    }
    this.turns.delete(conversationId);
    this.queues.delete(conversationId);
    if (!this.client.org.current) return;
    // The last turn ended: the screen clears its progress and looks for what landed meanwhile.
    this.setActivity(conversationId, { progress: null, trace: [], running: false, waiting: 0 });
    this.client.clock.setTimeout(() => this.client.org.current && this.look.emit(conversationId), LOOK_AFTER_MS);
  }

  /**
   * The person's stop: with a running turn and the stop steer queued, the assistant stops on its
   * own ("stopping"); otherwise every turn of the conversation is given up ("stopped").
   */
  async stop(conversationId: string): Promise<"stopping" | "stopped"> {
    const running = (this.turns.get(conversationId) ?? []).some((t) => t.started);
    if (running && (await this.client.steer(conversationId, "stop", "")) === "queued") {
      this.setActivity(conversationId, { progress: STOPPING });
      return "stopping";
    }
    this.abort(conversationId);
    return "stopped";
  }

  /** Gives up every turn of a conversation (stop, or the conversation closed). */
  abort(conversationId: string): void {
    for (const t of this.turns.get(conversationId) ?? []) t.controller.abort();
    this.stopRemote(conversationId);
  }

  private endAll(): void {
    for (const id of this.turns.keys()) this.abort(id);
    for (const id of [...this.remote.keys()]) this.stopRemote(id);
  }

  private async run(conversationId: string, input: TurnInput, signal: AbortSignal, onSent?: () => void): Promise<Message> {
    const { client } = this;
    const deadline = client.clock.now() + TURN_DEADLINE_MS;
    this.setActivity(conversationId, { progress: THINKING, trace: [], running: true });
    let sent = false;
    const fail = (message: string) => new TurnFailed(message, sent);
    try {
      for (;;) {
        const started = await client.org.guard(
          client.org.workflows.start(SEND_TYPE, {
            ...client.base(),
            conversation_uuid: conversationId,
            user_message: input.text,
            proactive: !input.coding,
            ...(input.deepReasoning ? { deep_reasoning: true } : {}),
            ...(input.providedInputs ? { provided_inputs: input.providedInputs } : {}),
          }),
        );
        sent = true;
        onSent?.();
        const workflowId = started.workflow_id;
        if (!workflowId) throw fail(NO_RUN_ID);
        const trace = { steps: [] as TraceStep[] };
        const flow = this.follow(
          workflowId,
          signal,
          (progress) => this.setActivity(conversationId, { progress }),
          (e) => {
            trace.steps = addToTrace(trace.steps, e);
            if (e.kind === "snapshot") this.setActivity(conversationId, { snapshot: e.snapshot });
            else this.setActivity(conversationId, { trace: trace.steps });
          },
        );
        let answer = started;
        try {
          while (!answer.is_terminal) {
            if (client.clock.now() > deadline) throw fail(TOO_LONG);
            await sleep(client.clock, STATE_POLL_MS, signal);
            answer = await client.org.guard(client.org.workflows.state(workflowId));
          }
        } finally {
          flow.stop();
        }
        if (answer.terminal_status !== "failed") {
          if (!isSuccessStatus(answer.terminal_status)) throw fail(endedText((answer.terminal_status ?? "").toLowerCase()));
          return this.answerMessage(answer.state_data, trace.steps);
        }
        const reason = failureReason(answer.state_data);
        if (isTurnInProgress(reason)) {
          const holder = await client.get(conversationId).then(
            (c) => c.activeTurn,
            (e) => {
              if (isStale(e)) throw e;
              return null;
            },
          );
          const text = busyWith(holder?.name ?? null);
          if (client.clock.now() > deadline) throw fail(text);
          this.setActivity(conversationId, { progress: text, trace: [] });
          await sleep(client.clock, BUSY_RETRY_MS, signal);
          continue;
        }
        if (isConfirmationMismatch(reason)) throw fail(CONFIRMATION_MISMATCH);
        if (isNotShared(reason)) throw fail(NOT_SHARED);
        throw fail(reason);
      }
    } catch (error) {
      if (error instanceof TurnFailed || isStale(error)) throw error;
      if (signal.aborted) throw fail(STOPPED);
      // The platform could not be reached or refused the call: what the person can do, by its kind.
      const reason = t(failureKey(noteFailure("chat: a turn", error)));
      throw fail(t(sent ? "chat.answerFailed" : "chat.sendFailed", { reason }));
    }
  }

  /** Follows a flow stream until it ends or `stop`; progress lines and entries go to the callbacks. */
  private follow(
    workflowId: string,
    signal: AbortSignal,
    progress: (text: string) => void,
    entry: (e: ReasoningEntry) => void,
    ended: () => void = () => {},
  ): { stop(): void } {
    let stopped = false;
    let handle: StreamHandle | null = null;
    const stop = () => {
      stopped = true;
      handle?.close();
    };
    signal.addEventListener("abort", stop, { once: true });
    const end = () => {
      if (stopped) return;
      stop();
      ended();
    };
    this.openFlow(workflowId, (raw) => {
      if (stopped) return;
      const m = readFlowMessage(raw);
      if (m.type === "end") return end();
      if (m.type === "transition") {
        const line = transitionProgress(m.where);
        if (line) progress(line);
      } else if (m.type === "reasoning") {
        for (const e of m.entries) {
          const line = entryProgress(e);
          if (line) progress(line);
          entry(e);
        }
      }
    }).then(
      (h) => {
        handle = h;
        if (stopped) h.close();
        else void h.closed.then(end);
      },
      () => {
        // Without the stream a turn still ends through its state; only the live progress is missed.
        end();
      },
    );
    return { stop };
  }

  private answerMessage(state: Record<string, unknown>, gathered: TraceStep[]): Message {
    const payload = pickPayload(state);
    const a = v.parse(answerSchema, payload);
    const content =
      typeof payload.assistant_message === "string"
        ? payload.assistant_message
        : decodeOr(text, decodeOr(record, payload.assistant_message, {}).content, "");
    const id = a.assistant_message_uuid ?? a.assistant_message_id;
    if (!content && !id) throw new TurnFailed(NO_ANSWER, true);
    const trace = v.parse(traceSchema, payload.trace ?? payload.reasoning_trace);
    const tokens =
      a.input_tokens !== null || a.output_tokens !== null || a.total_tokens !== null
        ? {
            input: a.input_tokens ?? 0,
            output: a.output_tokens ?? 0,
            total: a.total_tokens ?? (a.input_tokens ?? 0) + (a.output_tokens ?? 0),
          }
        : null;
    return {
      id: id ?? this.client.randomId(),
      role: "assistant",
      content,
      createdAt: new Date(this.client.clock.now()).toISOString(),
      metadata: {
        // What the answer says of its message (a card, suggestions, sources) is kept too.
        ...v.parse(metaSchema, payload.metadata ?? payload.assistant_metadata),
        model: a.model,
        provider: a.provider,
        tokens,
        workflowId: a.zan_workflow_uuid,
        trace: trace.length > 0 ? trace : gathered,
        workingSet: payload.working_set,
      },
    };
  }

  // ------------------------------------------------------------ someone else's turn

  /** Follows another person's running turn of a shared conversation as its remote progress. */
  followRemote(conversationId: string, turn: ActiveTurn): void {
    if (this.remote.get(conversationId)?.workflowId === turn.workflowId) return;
    this.stopRemote(conversationId);
    const controller = new AbortController();
    const onOrgEnd = () => controller.abort();
    this.client.org.signal.addEventListener("abort", onOrgEnd, { once: true });
    // The person's own question from before (asked on another screen, or before this one
    // reopened) is just ZAN thinking; someone else's says whose it is.
    const own = turn.userUuid !== null && bareId(turn.userUuid) === bareId(this.client.userUuid);
    this.setActivity(conversationId, { remoteProgress: own ? THINKING : remoteTurn(turn.name) });
    const flow = this.follow(
      turn.workflowId,
      controller.signal,
      (remoteProgress) => this.setActivity(conversationId, { remoteProgress }),
      () => {},
      // The other turn ended: its answer shows up with the next look.
      () => {
        if (this.remote.get(conversationId)?.workflowId !== turn.workflowId) return;
        this.stopRemote(conversationId);
        this.look.emit(conversationId);
      },
    );
    this.remote.set(conversationId, {
      workflowId: turn.workflowId,
      stop: () => {
        flow.stop();
        controller.abort();
        this.client.org.signal.removeEventListener("abort", onOrgEnd);
      },
    });
  }

  stopRemote(conversationId: string): void {
    const r = this.remote.get(conversationId);
    if (!r) return;
    r.stop();
    this.remote.delete(conversationId);
    if (this.client.org.current) this.setActivity(conversationId, { remoteProgress: null });
  }
}

const answerSchema = v.object({
  assistant_message_uuid: optText,
  assistant_message_id: optText,
  model: optText,
  provider: optText,
  input_tokens: v.fallback(v.nullable(v.number()), null),
  output_tokens: v.fallback(v.nullable(v.number()), null),
  total_tokens: v.fallback(v.nullable(v.number()), null),
  zan_workflow_uuid: optText,
});

/** Where the answer sits in the final state. */
function pickPayload(state: Record<string, unknown>): Record<string, unknown> {
  for (const key of ["return_payload", "wait_and_persist_assistant"]) {
    const p = state[key];
    if (p && typeof p === "object" && !Array.isArray(p)) return p as Record<string, unknown>;
  }
  return state;
}

function failureReason(state: Record<string, unknown>): string {
  for (const key of ["failure_reason", "reason", "error", "message"]) {
    const t = decodeOr(optText, state[key], null);
    if (t) return t;
  }
  return COULD_NOT_ANSWER;
}
