// The assistant's platform operations for one organization session: conversation lists, one
// conversation, pages of messages (with the retries the platform's limits need), the history,
// the optional operations behind the feature probe, and steering.
import { errorText } from "../../native";
import { sleep, type Clock } from "../../lib/clock";
import { decodeOr, listOf, optText, record, v } from "../../lib/decode";
import { cutText } from "../../lib/text";
import type { OrgSession } from "../../session/orgSession";
import { isStale } from "../../session/orgSession";
import { WorkflowError } from "../../session/errors";
import { conversationSchema, pageSchema, type Conversation, type Message, type MessagePage } from "./model";
import { NO_CONVERSATION, NO_CONVERSATION_ID, NO_USER_ID } from "./texts";

export const LIST_LIMIT = 50;
export const PAGE_LIMIT = 50;
export const HISTORY_MAX_MESSAGES = 200;
export const HISTORY_MAX_PAGES = 40;
export const STEER_TRIES = 5;
export const STEER_RETRY_MS = 1_500;
export const EVENT_CONTENT_CHARS = 2_000;
export const STEER_TEXT_CHARS = 8_000;

/** Operations that older platforms may lack; each is probed once before its first use. */
export const OPTIONAL = {
  share: "chat.conversation.share",
  unshare: "chat.conversation.unshare",
  update: "chat.conversation.update",
  appendEvent: "chat.conversation.append-event",
  steer: "chat.conversation.steer",
} as const;
export type OptionalType = (typeof OPTIONAL)[keyof typeof OPTIONAL];

export type SteerStatus = "queued" | "no_active_turn" | "turn_in_progress" | "not_started" | "steer_limit" | "unavailable";
const STEER_ANSWERS = new Set<SteerStatus>(["queued", "no_active_turn", "turn_in_progress", "not_started", "steer_limit"]);

/** A failure that says the platform has no such workflow type. */
export const saysNotRegistered = (text: string) =>
  /not registered|unknown workflow|no such workflow|workflow type[\s\S]*not found|404/i.test(text);

const saysTooLarge = (text: string) => /hard cap is|OutputTooManyItems|OutputTooLarge|output contains\s*\d+\s*items/i.test(text);
const saysUnknownField = (text: string) => /unknown field not in schema/i.test(text);

export class FeatureUnavailable extends Error {
  constructor(readonly workflowType: string) {
    super("This isn’t available on your Merovant platform yet.");
    this.name = "FeatureUnavailable";
  }
}

export interface History {
  messages: Message[];
  hasMoreBefore: boolean;
}

export interface ChatClientDeps {
  org: OrgSession;
  /** The signed-in person ("" when the identity has none: every call then fails). */
  userUuid: string;
  clock: Clock;
  /** A new random id (client keys, answers without an id). */
  randomId?: () => string;
}

export class ChatClient {
  readonly org: OrgSession;
  readonly clock: Clock;
  readonly userUuid: string;
  readonly randomId: () => string;
  /** Availability per optional workflow type; absent = not yet known. */
  private features = new Map<string, boolean>();
  private probes = new Map<string, Promise<boolean | null>>();
  /** Whether the message list takes the trace option (null: not yet known). */
  private traceAccepted: boolean | null = null;

  constructor(deps: ChatClientDeps) {
    this.org = deps.org;
    this.userUuid = deps.userUuid;
    this.clock = deps.clock;
    this.randomId = deps.randomId ?? (() => crypto.randomUUID());
  }

  /** The data every call carries: the organization and the person. */
  base(): { organization_uuid: string; user_uuid: string } {
    if (!this.userUuid) throw new Error(NO_USER_ID);
    return { organization_uuid: this.org.organizationUuid, user_uuid: this.userUuid };
  }

  /** Runs one operation for this organization; a late answer becomes a StaleError. */
  async run(type: string, input: Record<string, unknown>): Promise<Record<string, unknown>> {
    const data = { ...this.base(), ...input };
    try {
      return await this.org.guard(this.org.workflows.run(type, data));
    } catch (error) {
      // A call that says its type is missing marks an optional type as not there.
      if (!isStale(error) && isOptional(type) && saysNotRegistered(errorText(error))) this.features.set(type, false);
      throw error;
    }
  }

  // ------------------------------------------------------------ availability

  /** Whether the platform has an optional operation: true, false, or null when it could not tell. */
  async available(type: OptionalType): Promise<boolean | null> {
    const known = this.features.get(type);
    if (known !== undefined) return known;
    let probe = this.probes.get(type);
    if (!probe) {
      probe = this.probe(type).finally(() => this.probes.delete(type));
      this.probes.set(type, probe);
    }
    return probe;
  }

  /** The availability already known, without asking. */
  knownAvailable(type: OptionalType): boolean | null {
    return this.features.get(type) ?? null;
  }

  private async probe(type: string): Promise<boolean | null> {
    try {
      await this.org.guard(this.org.workflows.get(`/api/workflows/types/${encodeURIComponent(type)}/schema`));
      this.features.set(type, true);
      return true;
    } catch (error) {
      if (isStale(error)) return null;
      if ((error instanceof WorkflowError && error.status === 404) || saysNotRegistered(errorText(error))) {
        this.features.set(type, false);
        return false;
      }
      // Not known yet: asked again next time.
      return null;
    }
  }

  private async runOptional(type: OptionalType, input: Record<string, unknown>) {
    if ((await this.available(type)) !== true) throw new FeatureUnavailable(type);
    return this.run(type, input);
  }

  // ------------------------------------------------------------ conversations

  /** The person's own conversations, or the ones shared with them (never their own). */
  async conversations(scope: "owned" | "shared"): Promise<Conversation[]> {
    const answer = await this.run("data.chat.conversations.list", { limit: LIST_LIMIT, ...(scope === "owned" ? {} : { scope }) });
    const raw = Array.isArray(answer.conversations) ? answer.conversations : answer.items;
    const list = decodeOr(listOf(conversationSchema), raw, []);
    return scope === "shared" ? list.filter((c) => !c.isOwner) : list;
  }

  async get(conversationId: string): Promise<Conversation> {
    const answer = await this.run("data.chat.conversations.get", { conversation_uuid: conversationId });
    const raw = answer.conversation ?? answer;
    const r = v.safeParse(conversationSchema, raw);
    if (!r.success) throw new Error(NO_CONVERSATION);
    return r.output;
  }

  async create(title: string, metadata: Record<string, unknown> = {}): Promise<string> {
    const answer = await this.run("chat.conversation.create", { title, metadata: { source_app: "vistrel-desktop", ...metadata } });
    const id =
      decodeOr(optText, answer.conversation_uuid, null) ??
      decodeOr(optText, decodeOr(record, answer.conversation, {}).conversation_uuid, null);
    if (!id) throw new Error(NO_CONVERSATION_ID);
    return id;
  }

  async archive(conversationId: string): Promise<void> {
    await this.run("chat.conversation.archive", { conversation_uuid: conversationId });
  }

  async share(conversationId: string, participantUserUuid: string, role: "editor" | "viewer"): Promise<void> {
    await this.runOptional(OPTIONAL.share, { conversation_uuid: conversationId, participant_user_uuid: participantUserUuid, role });
  }

  async unshare(conversationId: string, participantUserUuid: string): Promise<void> {
    await this.runOptional(OPTIONAL.unshare, { conversation_uuid: conversationId, participant_user_uuid: participantUserUuid });
  }

  async update(conversationId: string, fields: Record<string, unknown>): Promise<void> {
    await this.runOptional(OPTIONAL.update, { conversation_uuid: conversationId, ...fields });
  }

  async appendEvent(
    conversationId: string,
    event: { kind: string; key: string; content: string; refs?: Record<string, string> },
  ): Promise<void> {
    await this.runOptional(OPTIONAL.appendEvent, {
      conversation_uuid: conversationId,
      kind: event.kind,
      event_key: event.key,
      content: cutText(event.content, EVENT_CONTENT_CHARS),
      refs: event.refs ?? {},
    });
  }

  // ------------------------------------------------------------ messages

  /**
   * One page of messages. A platform that refuses the trace option is asked again without it
   * (and never again with it); an answer too large for the platform is asked again with half
   * the page size, down to one message.
   */
  async messagesPage(
    conversationId: string,
    options: { limit?: number; before?: string; after?: string; trace?: string } = {},
  ): Promise<MessagePage> {
    let limit = options.limit ?? PAGE_LIMIT;
    for (;;) {
      const trace = options.trace && this.traceAccepted !== false ? options.trace : undefined;
      try {
        const answer = await this.run("data.chat.messages.list", {
          conversation_uuid: conversationId,
          limit,
          ...(options.before ? { before_message_uuid: options.before } : {}),
          ...(options.after ? { after_message_uuid: options.after } : {}),
          ...(trace ? { trace } : {}),
        });
        if (trace) this.traceAccepted = true;
        return v.parse(pageSchema, answer);
      } catch (error) {
        if (isStale(error)) throw error;
        const text = errorText(error);
        if (trace && saysUnknownField(text)) {
          this.traceAccepted = false;
          continue;
        }
        if (saysTooLarge(text) && limit > 1) {
          limit = Math.floor(limit / 2);
          continue;
        }
        throw error;
      }
    }
  }

  /**
   * The newest messages: the last page, then the pages before it while there are more, until
   * 200 messages or 40 pages; stops at an empty page or a first id that does not move.
   */
  async history(conversationId: string, trace = "light"): Promise<History> {
    const newest = await this.messagesPage(conversationId, { trace });
    let messages = newest.messages;
    let first = newest.first;
    let more = newest.hasMoreBefore;
    let pages = 1;
    while (more && first && messages.length < HISTORY_MAX_MESSAGES && pages < HISTORY_MAX_PAGES) {
      const page = await this.messagesPage(conversationId, { before: first, trace });
      pages++;
      if (page.messages.length === 0 || !page.first || page.first === first) break;
      messages = [...page.messages, ...messages];
      first = page.first;
      more = page.hasMoreBefore;
    }
    return { messages, hasMoreBefore: more };
  }

  /** The messages after an id (up to 40 pages of 50), or the history when there is no id. */
  async messagesAfter(conversationId: string, afterId: string | null): Promise<Message[]> {
    if (!afterId) return (await this.history(conversationId)).messages;
    const out: Message[] = [];
    let cursor = afterId;
    for (let i = 0; i < HISTORY_MAX_PAGES; i++) {
      const page = await this.messagesPage(conversationId, { after: cursor });
      out.push(...page.messages);
      if (!page.hasMoreAfter || page.messages.length === 0 || !page.last || page.last === cursor) break;
      cursor = page.last;
    }
    return out;
  }

  // ------------------------------------------------------------ steering

  /**
   * Adds to, or stops, the running answer. One client key for all tries; "not_started" is tried
   * again after 1.5 s, up to five times. Without the operation, or on any failure: "unavailable".
   */
  async steer(conversationId: string, kind: "add" | "stop", text: string, signal?: AbortSignal): Promise<SteerStatus> {
    if ((await this.available(OPTIONAL.steer)) !== true) return "unavailable";
    const clientKey = this.randomId();
    for (let attempt = 1; attempt <= STEER_TRIES; attempt++) {
      let status: string;
      try {
        const answer = await this.run(OPTIONAL.steer, {
          conversation_uuid: conversationId,
          kind,
          text: cutText(text, STEER_TEXT_CHARS),
          client_key: clientKey,
        });
        status = decodeOr(optText, answer.status, null) ?? "";
      } catch {
        return "unavailable";
      }
      if (status !== "not_started") return STEER_ANSWERS.has(status as SteerStatus) ? (status as SteerStatus) : "unavailable";
      if (attempt < STEER_TRIES) {
        try {
          await sleep(this.clock, STEER_RETRY_MS, signal ?? this.org.signal);
        } catch {
          return "unavailable";
        }
      }
    }
    return "not_started";
  }
}

const OPTIONAL_TYPES = new Set<string>(Object.values(OPTIONAL));
const isOptional = (type: string): type is OptionalType => OPTIONAL_TYPES.has(type);
