// One open conversation: its history, what the person sent from this screen, the answers and
// failures of its turns, and the polling that keeps it current. New messages are read after the
// last one the platform confirmed and appended; nothing is read while one of its turns runs.
// Closing it stops its polls and turns; what waited to be sent goes back into the draft.
import { errorText } from "../../native";
import type { Clock } from "../../lib/clock";
import { Poller } from "../../lib/poller";
import { Store, type Signal } from "../../lib/store";
import type { FailureKind } from "../../session/errors";
import { noteFailure } from "../../session/failure";
import { isStale } from "../../session/orgSession";
import { OPTIONAL, type ChatClient } from "./client";
import { isShared, type Conversation, type Message, type PendingAction } from "./model";
import { confirmText, refuseText } from "./texts";
import { TurnFailed, type TurnState } from "./turns";

/** The organization's chat client and its turns, made when the assistant signs in. */
export interface ChatSession {
  client: ChatClient;
  turns: TurnState;
}

/** What an open conversation reads and tells of the conversation lists (the `Assistant`). */
export interface ConversationLists {
  readonly nudged: Signal<void>;
  subscribe(listener: () => void): () => void;
  find(conversationId: string): Conversation | null;
  takeFirstMessage(conversationId: string): string | null;
  draft(conversationId: string): string;
  setDraft(conversationId: string, text: string): void;
  forget(conversationId: string): void;
  touchConversation(conversationId: string): void;
}

export const POLL_SHARED_MS = 3_500;
export const POLL_OWN_MS = 10_000;
export const POLL_SHARED_HIDDEN_MS = 30_000;
export const POLL_OWN_HIDDEN_MS = 60_000;

/** What the person sent from this screen, until the platform's list confirms it. */
export interface Mine {
  kind: "mine";
  key: string;
  text: string;
  /** waiting: behind another answer; sending: its turn runs; sent: the platform has it; unsent: it never got there. */
  state: "waiting" | "sending" | "sent" | "unsent";
  /** Added to the running answer instead of asked on its own. */
  added: boolean;
}
export type LocalItem = Mine | { kind: "answer"; key: string; message: Message } | { kind: "note"; key: string; text: string };

export interface ConversationView {
  status: "loading" | "ready" | "failed";
  /** Why the history could not be read. */
  error: FailureKind | null;
  /** The messages the platform confirmed, oldest first. */
  messages: Message[];
  hasMoreBefore: boolean;
  local: LocalItem[];
  /** The conversation is no longer shared with the person: nothing more is read. */
  notShared: boolean;
  conversation: Conversation | null;
  /** Action cards answered from this screen (their message ids). */
  answeredCards: string[];
  /** The platform can take additions to a running answer. */
  canSteer: boolean;
}

/**
 * Adds messages read after the last confirmed one: each once, and what this screen showed of
 * them on its own (the person's message, an answer) gives way to the platform's copy.
 */
export function mergeFetched(
  view: Pick<ConversationView, "messages" | "local">,
  fetched: Message[],
): Pick<ConversationView, "messages" | "local"> & { added: Message[] } {
  const known = new Set(view.messages.map((m) => m.id));
  const added: Message[] = [];
  for (const m of fetched) {
    if (known.has(m.id)) continue;
    known.add(m.id);
    added.push(m);
  }
  // Stryker disable next-line ConditionalExpression: with nothing added the merge below keeps everything as it is
  if (added.length === 0) return { ...view, added };
  const ids = new Set(added.map((m) => m.id));
  const userTexts = added.filter((m) => m.role === "user").map((m) => m.content);
  const answerTexts = added.filter((m) => m.role === "assistant").map((m) => m.content);
  const local = view.local.filter((item) => {
    if (item.kind === "answer") {
      const at = answerTexts.indexOf(item.message.content);
      if (ids.has(item.message.id)) return false;
      if (at >= 0) {
        answerTexts.splice(at, 1);
        return false;
      }
      return true;
    }
    if (item.kind === "mine" && (item.state === "sending" || item.state === "sent")) {
      const at = userTexts.indexOf(item.text);
      if (at >= 0) {
        userTexts.splice(at, 1);
        return false;
      }
    }
    return true;
  });
  return { messages: [...view.messages, ...added], local, added };
}

export class OpenConversation extends Store<ConversationView> {
  private controller = new AbortController();
  private poller: Poller | null = null;
  /** Shared with the person, or owned and shared with others: the pace of the polls. */
  // Stryker disable next-line BooleanLiteral: start() sets it from the conversation before the first poll
  private shared = false;
  private seq = 0;
  // Stryker disable next-line BooleanLiteral: a log line
  private loggedPollFailure = false;
  private stops: (() => void)[] = [];

  constructor(
    private assistant: ConversationLists,
    private chat: ChatSession,
    readonly id: string,
    private clock: Clock,
    private isHidden?: () => boolean,
  ) {
    super({
      status: "loading",
      error: null,
      messages: [],
      // Stryker disable next-line BooleanLiteral: the history read sets it before any message shows
      hasMoreBefore: false,
      local: [],
      notShared: false,
      conversation: assistant.find(id),
      // Stryker disable next-line ArrayDeclaration: no card has another id to match
      answeredCards: [],
      canSteer: false,
    });
  }

  private get open(): boolean {
    return !this.controller.signal.aborted && this.chat.client.org.current;
  }

  /** Reads the conversation and its history, sends a queued first message, then keeps polling. */
  async start(): Promise<void> {
    const { client, turns } = this.chat;
    this.stops.push(
      // Stryker disable next-line ConditionalExpression: another conversation's look only reads this one once more
      turns.look.on((id) => id === this.id && void this.poller?.poke()),
      this.assistant.nudged.on(() => void this.poller?.poke()),
    );
    this.patch({ status: "loading", error: null });
    // Whether additions to a running answer are possible decides a button; asked once per organization.
    // Stryker disable next-line ConditionalExpression: a closed view is no longer on screen
    void client.available(OPTIONAL.steer).then((has) => this.open && this.patch({ canSteer: has === true }));
    try {
      const [conversation, history] = await Promise.all([
        client.get(this.id).catch((error) => {
          // Stryker disable next-line ConditionalExpression: a stale read finds the view no longer open just below
          if (isStale(error)) throw error;
          return { failed: errorText(error) };
        }),
        client.history(this.id),
      ]);
      if (!this.open) return;
      if ("failed" in conversation) {
        if (/not[_ ]found|not[_ ]authori[sz]ed/i.test(conversation.failed) && !this.assistant.find(this.id)?.isOwner) {
          this.leaveShared();
          return;
        }
      } else {
        this.patch({ conversation });
        this.followActive(conversation);
      }
      this.patch({ status: "ready", messages: history.messages, hasMoreBefore: history.hasMoreBefore });
    } catch (error) {
      // Stryker disable next-line ConditionalExpression,LogicalOperator: a stale read is one of a view no longer open, and a closed view is no longer on screen
      if (isStale(error) || !this.open) return;
      // Stryker disable next-line StringLiteral: a log line
      this.patch({ status: "failed", error: noteFailure("chat: reading the conversation", error) });
      return;
    }
    const first = this.assistant.takeFirstMessage(this.id);
    if (first) this.send(first);
    // The pace follows the sharing as last read, by this view's polls or by a reload of the
    // lists; a change takes effect with a read at once.
    const read = this.get().conversation ?? this.assistant.find(this.id);
    this.shared = read !== null && isShared(read);
    let listed = this.assistant.find(this.id);
    this.stops.push(
      this.assistant.subscribe(() => {
        const now = this.assistant.find(this.id);
        // Stryker disable next-line ConditionalExpression: sharingRead ignores a sharing that did not change
        if (now === listed) return;
        listed = now;
        if (now) this.sharingRead(isShared(now));
      }),
    );
    this.poller = new Poller({
      clock: this.clock,
      everyMs: () => (this.shared ? POLL_SHARED_MS : POLL_OWN_MS),
      hiddenEveryMs: () => (this.shared ? POLL_SHARED_HIDDEN_MS : POLL_OWN_HIDDEN_MS),
      signal: this.controller.signal,
      delayFirst: true,
      ...(this.isHidden ? { isHidden: this.isHidden } : {}),
      run: () => this.poll(this.shared),
    });
    this.poller.start();
  }

  private sharingRead(shared: boolean): void {
    if (shared === this.shared) return;
    this.shared = shared;
    void this.poller?.poke();
  }

  /** Another attempt after the history could not be read. */
  retry(): void {
    for (const stop of this.stops.splice(0)) stop();
    void this.start();
  }

  close(): void {
    if (this.controller.signal.aborted) return;
    this.controller.abort();
    for (const stop of this.stops.splice(0)) stop();
    const waiting = this.get().local.filter((i): i is Mine => i.kind === "mine" && (i.state === "waiting" || i.state === "unsent"));
    // Stryker disable next-line ConditionalExpression,EqualityOperator: with nothing waiting the draft is written back as it was
    if (waiting.length > 0) this.backToDraft(waiting.map((w) => w.text));
    this.chat.turns.abort(this.id);
  }

  /** Texts that never reached the platform, after what the draft holds. */
  private backToDraft(texts: string[]): void {
    this.assistant.setDraft(this.id, [this.assistant.draft(this.id), ...texts].filter(Boolean).join("\n\n"));
  }

  private followActive(c: Conversation): void {
    const { turns } = this.chat;
    if (turns.isRunning(this.id)) return;
    if (c.activeTurn) turns.followRemote(this.id, c.activeTurn);
    else turns.stopRemote(this.id);
  }

  private leaveShared(): void {
    this.patch({ notShared: true, status: "ready", error: null });
    this.assistant.forget(this.id);
    this.poller?.stop();
  }

  /** One poll; a failed read is logged once, and the next poll reads again. */
  private async poll(shared: boolean): Promise<void> {
    // Stryker disable next-line ArrowFunction: the poller drops a failed run as well; only the log line goes
    await this.readNew(shared).catch((error: unknown) => this.pollFailed(error));
  }

  // Stryker disable all: a log line
  private pollFailed(error: unknown): void {
    if (isStale(error) || this.loggedPollFailure) return;
    this.loggedPollFailure = true;
    console.warn(`chat: reading new messages failed: ${errorText(error)}`);
  }
  // Stryker restore all

  private async readNew(shared: boolean): Promise<void> {
    const { client, turns } = this.chat;
    if (!this.open || turns.isRunning(this.id) || this.get().notShared) return;
    if (shared) {
      try {
        const conversation = await client.get(this.id);
        if (!this.open) return;
        this.patch({ conversation });
        this.followActive(conversation);
        this.sharingRead(isShared(conversation));
      } catch (error) {
        // Stryker disable next-line ConditionalExpression: a stale read fails the poll, which drops it as well
        if (isStale(error)) return;
        if (/not[_ ]found|not[_ ]authori[sz]ed/i.test(errorText(error))) {
          this.leaveShared();
          return;
        }
        throw error;
      }
    }
    const last = this.get().messages.at(-1)?.id ?? null;
    const fetched = await client.messagesAfter(this.id, last);
    // A turn that started meanwhile shows its own answer; this read waits for the next one.
    if (!this.open || turns.isRunning(this.id)) return;
    const merged = mergeFetched(this.get(), fetched);
    // Stryker disable next-line ConditionalExpression: with nothing added the merge kept everything as it was
    if (merged.added.length === 0) return;
    this.patch({ messages: merged.messages, local: merged.local });
    if (merged.added.at(-1)?.role === "assistant") this.assistant.touchConversation(this.id);
  }

  private key(): string {
    // Stryker disable next-line UpdateOperator: counting down gives keys as distinct
    return `local-${++this.seq}`;
  }

  private patchItem(key: string, change: Partial<Mine>): void {
    this.patch({ local: this.get().local.map((i) => (i.key === key && i.kind === "mine" ? { ...i, ...change } : i)) });
  }

  /** Sends a message as a turn; behind a running answer it waits for it. A viewer sends nothing. */
  send(text: string, providedInputs?: Record<string, unknown>): void {
    const trimmed = text.trim();
    if (!trimmed || !this.open || !this.canWrite) return;
    const { turns } = this.chat;
    const key = this.key();
    const running = turns.isRunning(this.id);
    const mine: Mine = { kind: "mine", key, text: trimmed, state: running ? "waiting" : "sending", added: false };
    this.patch({ local: [...this.get().local.filter((i) => i.kind !== "note"), mine] });
    turns.stopRemote(this.id);
    const coding = this.get().conversation?.mode === "coding";
    // Once the platform took the message, the answer's own progress is the one wait shown.
    turns
      .send(
        this.id,
        { text: trimmed, coding, ...(providedInputs ? { providedInputs } : {}) },
        () => this.patchItem(key, { state: "sending" }),
        () => this.open && this.patchItem(key, { state: "sent" }),
      )
      .then(
        (message) => {
          // Stryker disable next-line ConditionalExpression: a view that closed as its answer landed gave the turn up, as one closed a moment sooner did: nothing shows it
          if (!this.open) return;
          // Stryker disable next-line ObjectLiteral: the turn's own call marked it sent when the platform took it
          this.patchItem(key, { state: "sent" });
          this.patch({ local: [...this.get().local, { kind: "answer", key: this.key(), message }] });
          this.assistant.touchConversation(this.id);
        },
        (error) => {
          // Stryker disable next-line ConditionalExpression: a stale failure counts as sent below, and a closed view keeps nothing that was sent
          if (isStale(error)) return;
          // Stryker disable next-line BooleanLiteral: every other failure of a turn is a TurnFailed
          const sent = error instanceof TurnFailed ? error.sent : true;
          if (!this.open) {
            // Its view closed while the platform was being asked: one that never got there goes
            // back into the draft, as those still waiting did when the view closed.
            const mine = this.get().local.find((i) => i.key === key);
            if (!sent && mine?.kind === "mine" && mine.state === "sending") this.backToDraft([trimmed]);
            return;
          }
          this.patchItem(key, { state: sent ? "sent" : "unsent" });
          this.patch({ local: [...this.get().local, { kind: "note", key: this.key(), text: errorText(error) }] });
        },
      );
  }

  /** An action card's Yes or No, sent as the person's message. */
  answerCard(messageId: string, action: PendingAction, confirmed: boolean): void {
    if (this.get().answeredCards.includes(messageId)) return;
    this.patch({ answeredCards: [...this.get().answeredCards, messageId] });
    this.send(confirmed ? confirmText(action) : refuseText(action));
  }

  /** Adds a text to the running answer; where that cannot be done it is asked after it instead. */
  async addToAnswer(text: string): Promise<void> {
    const trimmed = text.trim();
    if (!trimmed) return;
    const status = await this.chat.client.steer(this.id, "add", trimmed, this.controller.signal);
    if (!this.open) {
      // Its view closed while the platform was asked: words it did not take go back into the draft.
      if (status !== "queued") this.backToDraft([trimmed]);
      return;
    }
    if (status === "queued") {
      this.patch({ local: [...this.get().local, { kind: "mine", key: this.key(), text: trimmed, state: "sent", added: true }] });
    } else {
      this.send(trimmed);
    }
  }

  async stop(): Promise<"stopping" | "stopped"> {
    return this.chat.turns.stop(this.id);
  }

  /** Sends a message again that never reached the platform. */
  resend(key: string): void {
    const item = this.get().local.find((i) => i.key === key);
    if (item?.kind !== "mine" || item.state !== "unsent") return;
    this.patch({ local: this.get().local.filter((i) => i !== item) });
    this.send(item.text);
  }

  /** The person may write here (a viewer of a shared conversation only reads). */
  get canWrite(): boolean {
    const c = this.get().conversation ?? this.assistant.find(this.id);
    // Stryker disable next-line StringLiteral: only a viewer's role reads differently
    return !this.get().notShared && (c?.role ?? "owner") !== "viewer";
  }
}
