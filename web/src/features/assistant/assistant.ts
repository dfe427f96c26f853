// The assistant feature: the chat client of the window's organization, the person's own and
// shared conversation lists, and the operations other features use to start a conversation
// (create it, queue its first message, open it).
import type { Clock } from "../../lib/clock";
import { Signal, Store } from "../../lib/store";
import type { Toasts } from "../../lib/toasts";
import { t } from "../../i18n/i18n";
import type { AppSession, LiveParts } from "../../session/appSession";
import { SignedOutError, type FailureKind } from "../../session/errors";
import { failureKey, failureReason, noteFailure } from "../../session/failure";
import { isStale } from "../../session/orgSession";
import { bareId } from "../../session/platform";
import { openFlowStream, openStream } from "../../session/stream";
import type { Navigation } from "../navigation/navigation";
import { announceShared, type Notify } from "../notifications/announcers";
import { ChatClient, OPTIONAL } from "./client";
import { OpenConversation, type ChatSession } from "./conversation";
import type { Conversation } from "./model";
import { titleFromText } from "./texts";
import { TurnState, type FlowOpener } from "./turns";

/** The chat client and the turns of one organization session. */

export interface AssistantState {
  chat: ChatSession | null;
  conversations: Conversation[];
  shared: Conversation[];
  /** A load the person waits for. */
  loading: boolean;
  /** The lists were read at least once for this organization. */
  loaded: boolean;
  /** Why the last load the person waited for failed. */
  error: FailureKind | null;
}

const initial = (): AssistantState => ({ chat: null, conversations: [], shared: [], loading: false, loaded: false, error: null });

export interface AssistantDeps {
  session: AppSession;
  navigation: Navigation;
  toasts: Toasts;
  clock: Clock;
  notify: Notify;
  /** Replaces how streams connect (tests). */
  openStream?: typeof openStream;
}

export class Assistant extends Store<AssistantState> {
  /** The live stream asked the chats to catch up: open conversations look at once. */
  readonly nudged = new Signal<void>();
  private session: AppSession;
  private listLoading = false;
  private firstMessages = new Map<string, string>();
  private drafts = new Map<string, string>();

  constructor(private deps: AssistantDeps) {
    super(initial());
    this.session = deps.session;
    deps.navigation.handle({
      newChat: () => this.openChat(null),
      openCodingConversation: (key) => this.openChat(this.findByKey(key)?.id ?? key),
    });
  }

  readonly parts: LiveParts = {
    name: "assistant",
    arm: () => this.begin(),
    organizationChanged: () => this.begin(),
    disarm: () => {
      this.closeAll();
      this.firstMessages.clear();
      this.drafts.clear();
      this.set(initial());
    },
    // The conversation lists stay current on the tick where sharing exists (new shares are told).
    tick: () => {
      if (this.get().chat?.client.knownAvailable(OPTIONAL.share)) void this.loadConversations({ quiet: true });
    },
    chatNudge: () => {
      this.nudged.emit();
      void this.loadConversations({ quiet: true });
    },
  };

  /** A new chat client for the window's organization, and its lists read afresh. */
  private begin(): void {
    this.closeAll();
    const org = this.session.org();
    if (!org) return;
    const client = new ChatClient({ org, userUuid: this.session.get().identity?.userUuid ?? "", clock: this.deps.clock });
    this.firstMessages.clear();
    this.drafts.clear();
    this.set({ ...initial(), chat: { client, turns: new TurnState(client, this.flowOpener()) } });
    void this.loadConversations();
  }

  /** The conversations on screen, by id; a screen holds one while it shows it. */
  readonly screens = new Store<Record<string, OpenConversation>>({});
  private holds = new Map<string, number>();

  /** A screen shows a conversation: it is read and kept current until the last screen lets go. */
  hold(conversationId: string): void {
    const chat = this.get().chat;
    if (!chat) return;
    this.holds.set(conversationId, (this.holds.get(conversationId) ?? 0) + 1);
    if (this.screens.get()[conversationId]) return;
    const view = new OpenConversation(this, chat, conversationId, this.deps.clock);
    this.screens.set({ ...this.screens.get(), [conversationId]: view });
    void view.start();
  }

  release(conversationId: string): void {
    const n = (this.holds.get(conversationId) ?? 0) - 1;
    if (n > 0) {
      this.holds.set(conversationId, n);
      return;
    }
    this.holds.delete(conversationId);
    const view = this.screens.get()[conversationId];
    if (!view) return;
    view.close();
    const { [conversationId]: _gone, ...rest } = this.screens.get();
    this.screens.set(rest);
  }

  private closeAll(): void {
    for (const view of Object.values(this.screens.get())) view.close();
    this.holds.clear();
    if (Object.keys(this.screens.get()).length > 0) this.screens.set({});
  }

  private flowOpener(): FlowOpener {
    const open = this.deps.openStream;
    return async (workflowId, onMessage) => {
      const token = await this.session.token();
      const organization = this.session.get().identity?.org ?? null;
      return openFlowStream(workflowId, token, organization, onMessage, open);
    };
  }

  /** Reads both lists; a quiet reload (the tick, the live stream) shows no wait and no failure. */
  async loadConversations(options: { quiet?: boolean } = {}): Promise<void> {
    const chat = this.get().chat;
    if (!chat) return;
    if (options.quiet && this.listLoading) return;
    this.listLoading = true;
    if (!options.quiet) this.patch({ loading: true });
    const { client } = chat;
    try {
      const [own, shared] = await Promise.all([
        client.conversations("owned"),
        client.available(OPTIONAL.share).then((has) => (has ? client.conversations("shared") : null)),
      ]);
      if (this.get().chat !== chat) return;
      this.patch({ conversations: own, shared: shared ?? [], loaded: true, error: null });
      if (shared) {
        announceShared(
          client.org.organizationUuid,
          shared.map((c) => ({ id: c.id, title: c.title, preview: c.preview, ownerName: c.owner?.name ?? null })),
          this.deps.notify,
          this.deps.toasts,
        );
      }
    } catch (error) {
      if (isStale(error) || this.get().chat !== chat) return;
      if (!options.quiet) {
        const kind = noteFailure("chats: reading the list", error);
        this.patch({ error: kind });
        this.deps.toasts.error(t("chat.listFailed", { reason: t(failureKey(kind)) }));
      }
    } finally {
      if (this.get().chat === chat) {
        this.listLoading = false;
        this.patch({ loading: false });
      }
    }
  }

  /** Creates a conversation that starts with `text`; it goes first in the list and becomes the open one. */
  async createConversation(
    text: string,
    options: { title?: string; metadata?: Record<string, unknown>; signal?: AbortSignal } = {},
  ): Promise<string> {
    const chat = this.get().chat;
    if (!chat) throw new SignedOutError();
    const title = options.title ?? titleFromText(text);
    const id = await chat.client.create(title, options.metadata);
    if (this.get().chat !== chat) return id;
    const identity = this.session.get().identity;
    const conversation: Conversation = {
      id,
      title,
      preview: text,
      messageCount: 0,
      updatedAt: new Date(this.deps.clock.now()).toISOString(),
      isOwner: true,
      role: "owner",
      owner: identity ? { userUuid: identity.userUuid, name: identity.name || "Someone" } : null,
      participants: [],
      participantCount: 0,
      mode: null,
      surface: null,
      activeTurn: null,
    };
    this.patch({ conversations: [conversation, ...this.get().conversations.filter((c) => c.id !== id)] });
    // A person who gave up waiting stays where they are; the chat waits in the list.
    if (!options.signal?.aborted) this.deps.navigation.view.patch({ conversationId: id });
    return id;
  }

  /** Keeps the first message of a conversation; its screen sends it once, when it shows it. */
  queueFirstMessage(conversationId: string, text: string): void {
    this.firstMessages.set(conversationId, text);
  }

  takeFirstMessage(conversationId: string): string | null {
    const text = this.firstMessages.get(conversationId) ?? null;
    this.firstMessages.delete(conversationId);
    return text;
  }

  /** What the person had typed in a conversation and not sent (kept while the organization stays). */
  draft(conversationId: string): string {
    return this.drafts.get(conversationId) ?? "";
  }

  setDraft(conversationId: string, text: string): void {
    if (text) this.drafts.set(conversationId, text);
    else this.drafts.delete(conversationId);
  }

  async archiveConversation(conversationId: string): Promise<void> {
    const chat = this.get().chat;
    if (!chat) return;
    try {
      await chat.client.archive(conversationId);
    } catch (error) {
      if (!isStale(error)) this.deps.toasts.error(t("chat.archiveFailed", { reason: failureReason("chats: archiving", error) }));
      return;
    }
    if (this.get().chat !== chat) return;
    this.forget(conversationId);
    if (this.deps.navigation.view.get().conversationId === conversationId) this.deps.navigation.view.patch({ conversationId: null });
  }

  /** Drops a conversation from both lists (archived, or no longer shared with the person). */
  forget(conversationId: string): void {
    this.patch({
      conversations: this.get().conversations.filter((c) => c.id !== conversationId),
      shared: this.get().shared.filter((c) => c.id !== conversationId),
    });
  }

  /** After an answer: to the top, two more messages and the time now (a shared one only moves up with the time). */
  touchConversation(conversationId: string): void {
    const now = new Date(this.deps.clock.now()).toISOString();
    const { conversations, shared } = this.get();
    const own = conversations.find((c) => c.id === conversationId);
    if (own) {
      const touched = { ...own, messageCount: own.messageCount + 2, updatedAt: now };
      this.patch({ conversations: [touched, ...conversations.filter((c) => c !== own)] });
      return;
    }
    const other = shared.find((c) => c.id === conversationId);
    if (other) this.patch({ shared: [{ ...other, updatedAt: now }, ...shared.filter((c) => c !== other)] });
  }

  /** The chat section with that conversation open (null: a new chat). */
  openChat(conversationId: string | null): void {
    if (conversationId) this.deps.navigation.handlers.openConversation(conversationId);
    else {
      this.deps.navigation.open("chat", null);
      this.deps.navigation.view.patch({ conversationId: null });
    }
  }

  find(conversationId: string): Conversation | null {
    const { conversations, shared } = this.get();
    return conversations.find((c) => c.id === conversationId) ?? shared.find((c) => c.id === conversationId) ?? null;
  }

  /** A conversation by its id or by its id without hyphens, in any case. */
  private findByKey(key: string): Conversation | null {
    const k = bareId(key);
    const { conversations, shared } = this.get();
    return [...conversations, ...shared].find((c) => bareId(c.id) === k) ?? null;
  }
}
