// App chats as one feature: the list and its connections, a room per ready connection (live
// whether or not it is on screen), what they add to the badge and the notifications, and the
// person's actions on them (show, add by link, disconnect, remove, take a seat).
import type { Clock } from "../../lib/clock";
import { errorText, invoke, isDesktopApp, openExternal } from "../../native";
import { connectWebSocket } from "../../native/websocket";
import { httpFetch } from "../../native/http";
import { services } from "../../config/services";
import { decodeOr, listOf, optText, record, v } from "../../lib/decode";
import { t } from "../../i18n/i18n";
import { Store } from "../../lib/store";
import { cachedDataCleared } from "../../lib/persisted";
import type { Toasts } from "../../lib/toasts";
import type { AppSession, LiveParts } from "../../session/appSession";
import { SignedOutError } from "../../session/errors";
import { failureSentence, noteFailure } from "../../session/failure";
import { isStale } from "../../session/orgSession";
import type { Fetch } from "../../session/platform";
import type { Navigation } from "../navigation/navigation";
import type { Notify } from "../notifications/announcers";
import { chatMessage } from "../notifications/texts";
import { linkFailureMessage, memberCodeMessage, openFailureMessage } from "./errors";
import { pluginSocketFactory } from "./relay/pluginSocket";
import { browserSocketFactory, type SocketFactory } from "./relay/socket";
import type { BatchVerifier, RelayClientOptions } from "./relay/client";
import { AppChatList, type AppChat, type NotifyLevel } from "./session/chatList";
import { AppChats } from "./session/appChats";
import type { AppChatConnection, NativeChats } from "./session/connection";
import { AccountTokenSource, MemberTokenSource } from "./session/tokens";
import type { ChatRoom, NewMessageInfo } from "./widget/room";

type RoomModule = typeof import("./widget/room");

/** The native chat commands. */
export const nativeChats: NativeChats = {
  open: (args) => invoke("plim_open", args),
  close: (connection, session) => invoke("plim_close", { connection, session }),
  sign: (connection, event) => invoke("plim_sign", { connection, event }),
  encryptSelf: (connection, plaintext) => invoke("plim_encrypt_self", { connection, plaintext }),
  decryptSelf: (connection, payload) => invoke("plim_decrypt_self", { connection, payload }),
};

/** The relay's socket inside the app: the websocket plugin with the program's user agent. */
export const appSocketFactory: SocketFactory = pluginSocketFactory({
  userAgent: () => invoke("plim_user_agent"),
  connect: (url, onMessage, headers) => connectWebSocket(url, onMessage, headers),
});

export interface ChatSpace {
  name: string;
  url: string;
  host: string;
}

export interface ChatsDeps {
  session: AppSession;
  navigation: Navigation;
  toasts: Toasts;
  clock: Clock;
  notify: Notify;
  fetch?: Fetch;
  native?: NativeChats;
  socketFactory?: SocketFactory;
  /** Whether the window has the keyboard focus now (default: the document's). */
  hasFocus?: () => boolean;
  /** Resolves a chat link (default: the native command). */
  resolveLink?: (link: string) => Promise<{
    client_key: string;
    app_name: string | null;
    identity_app_uuid: string | null;
    chat_url: string;
    logo_url: string | null;
  }>;
  relayOptions?: Partial<RelayClientOptions>;
  /** Read markers (encrypted to the member's key); tests without an encrypting signer turn them off. */
  readMarkers?: boolean;
}

const spaceSchema = v.object({
  name: v.optional(optText, null),
  settings: v.optional(record, {}),
});

/** The chat page address of a published space, or null. */
function spaceAddress(space: { settings: Record<string, unknown> }): string | null {
  const site = decodeOr(record, space.settings.chat_site, {});
  return decodeOr(optText, site.slug_url, null) ?? decodeOr(optText, site.url, null);
}

/** "acme" for "https://acme.chat.example.com/x": the address without "https://", up to the first dot. */
export function spaceName(address: string): string {
  return address.replace(/^https:\/\//i, "").split(/[./]/)[0] || address;
}

export function hostOf(address: string): string {
  try {
    return new URL(address).host.toLowerCase();
  } catch {
    return "";
  }
}

export class Chats {
  readonly list: AppChatList;
  readonly manager: AppChats;
  readonly rooms = new Map<string, ChatRoom>();
  /** Rooms appear and go; views select from this. */
  readonly roomsChanged = new Store<{ version: number }>({ version: 0 });
  /** Which of the chats' sheets is open. */
  readonly sheet = new Store<{ open: "add" | "settings" | null }>({ open: null });
  private readonly attention = new Map<string, Set<string>>();
  private readonly deps: ChatsDeps;
  private readonly native: NativeChats;
  private readonly fetch: Fetch;
  /** How the chat's media server is reached (the HTTP plugin inside the app). */
  readonly mediaFetch: Fetch;
  private readonly hasFocus: () => boolean;

  constructor(deps: ChatsDeps) {
    this.deps = deps;
    this.native = deps.native ?? nativeChats;
    this.fetch = deps.fetch ?? ((url, init) => httpFetch(url, init));
    this.mediaFetch = this.fetch;
    this.hasFocus = deps.hasFocus ?? (() => typeof document === "undefined" || document.hasFocus());
    this.list = new AppChatList(deps.clock);
    // The checks (and their workers) start with the first chat's first events.
    let verifier: BatchVerifier | null = null;
    const verifyBatch: BatchVerifier = async (events) => {
      verifier ??= (await import("./relay/verifier")).pageVerifier();
      return verifier(events);
    };
    this.manager = new AppChats(this.list, {
      native: this.native,
      socketFactory: deps.socketFactory ?? (isDesktopApp() ? appSocketFactory : browserSocketFactory),
      fetch: this.fetch,
      clock: deps.clock,
      workflowApi: () => services.workflowApi,
      openFailure: openFailureMessage,
      // The read marker still waiting is written while the member can still sign it.
      beforeClose: (id) => this.rooms.get(id)?.flush(),
      relayOptions: { verifyBatch, ...deps.relayOptions },
    });
    this.manager.subscribe(() => this.syncRooms());
    cachedDataCleared.on(() => this.list.reload());
    // A chat that left the list stops being shown: checked as the view changes, and with the
    // session's changes (every tick) for a list that changed in between.
    deps.navigation.view.subscribe(() => this.clearIfShown());
    deps.session.subscribe(() => this.clearIfShown());
    deps.navigation.chatsOnlyChanged.on((on) => {
      if (deps.session.get().identity) return;
      this.manager.closeAll();
      if (on) this.configureAccount();
    });
  }

  /** The session's hooks. */
  readonly parts: LiveParts = {
    name: "chats",
    sessionStarting: () => {
      this.manager.closeAll();
      this.configureMembers();
    },
    disarm: () => {
      this.manager.closeAll();
      if (this.deps.navigation.view.get().chatsOnly) this.configureAccount();
    },
    tick: () => {
      for (const room of this.rooms.values()) room.relay.probe();
    },
  };

  /** The badge's share: the attention every connection reports. */
  readonly badgeSource = {
    attentionCount: () => this.manager.attentionCount(),
    subscribe: (listener: () => void) => this.manager.subscribe(listener),
  };

  private configureMembers(): void {
    const { session, clock } = this.deps;
    this.manager.configure(
      (app) =>
        new MemberTokenSource(app.clientKey, {
          fetch: this.fetch,
          clock,
          workflowApi: () => services.workflowApi,
          accessToken: (force) => session.token(force),
          messageFor: memberCodeMessage,
        }),
    );
  }

  private configureAccount(): void {
    this.manager.configure(() => new AccountTokenSource(memberCodeMessage));
  }

  // ---------------------------------------------------------------- showing

  /** Shows a chat, optionally at a channel and a thread. */
  open(chatId: string, channel?: string, thread?: string): void {
    const { navigation } = this.deps;
    navigation.choose("plim");
    navigation.view.patch({
      plimChatId: chatId,
      target: null,
      plimDeepLink: channel || thread ? { chatId, ...(channel && { channel }), ...(thread && { thread }) } : null,
    });
    this.manager.activate(chatId);
    this.seen(chatId);
  }

  /** The chat shown in the window, or null. */
  shownChat(): string | null {
    const s = this.deps.navigation.view.get();
    return s.mode === "vistrel" && s.section === "plim" ? s.plimChatId : null;
  }

  /** The chat is on screen and the window has the focus: its attention is cleared. */
  seen(chatId: string): void {
    if (this.shownChat() !== chatId || !this.hasFocus()) return;
    const set = this.attention.get(chatId);
    if (set?.size) {
      set.clear();
      this.report(chatId);
    }
  }

  /** The window got the focus back. */
  focused(): void {
    const shown = this.shownChat();
    if (shown) this.seen(shown);
  }

  private clearIfShown(): void {
    const id = this.deps.navigation.view.get().plimChatId;
    if (id && !this.list.find(id)) this.deps.navigation.view.patch({ plimChatId: null });
  }

  // ---------------------------------------------------------------- rooms

  private roomModule: RoomModule | null = null;
  private loadingRooms = false;

  private syncRooms(): void {
    if (!this.roomModule) {
      if (this.manager.all().some((c) => c.status.kind === "ready") && !this.loadingRooms) {
        this.loadingRooms = true;
        void import("./widget/room").then((module) => {
          this.roomModule = module;
          this.syncRooms();
        });
      }
      return;
    }
    const { ChatRoom } = this.roomModule;
    let changed = false;
    for (const [id, room] of [...this.rooms]) {
      const status = this.manager.get(id)?.status;
      if (status?.kind !== "ready" || status.relay !== room.relay) {
        this.rooms.delete(id);
        this.attention.delete(id);
        void room.stop();
        changed = true;
      }
    }
    for (const connection of this.manager.all()) {
      const status = connection.status;
      if (status.kind !== "ready" || this.rooms.has(connection.id)) continue;
      const room = new ChatRoom({
        relay: status.relay,
        relayPublicKey: status.opened.relayPublicKey,
        conversationId: status.opened.conversationId,
        clock: this.deps.clock,
        readMarkers: this.deps.readMarkers,
        onNewMessage: (info) => this.onNewMessage(connection, info),
        onUnread: (counts) => this.onUnread(connection, counts),
      });
      this.rooms.set(connection.id, room);
      room.start();
      changed = true;
    }
    if (changed) this.roomsChanged.set({ version: this.roomsChanged.get().version + 1 });
  }

  private onUnread(connection: AppChatConnection, counts: Map<string, number>): void {
    let unread = 0;
    for (const n of counts.values()) if (n > 0) unread += n;
    connection.reportActivity({ unread, attention: connection.activity.attention });
  }

  private onNewMessage(connection: AppChatConnection, info: NewMessageInfo): void {
    if (info.own || info.status) return;
    const app = connection.app;
    const inView = this.shownChat() === app.id && this.hasFocus();
    const forMe = info.mentionsMe || info.direct;
    if (forMe && !inView) {
      const set = this.attention.get(app.id) ?? new Set<string>();
      set.add(info.message.id);
      this.attention.set(app.id, set);
      this.report(app.id);
    }
    if (inView) return;
    if (app.notify === "all" || (app.notify === "mentions" && forMe)) {
      void this.deps
        .notify(
          chatMessage({
            chatAppId: app.id,
            chatAppName: app.name,
            channelId: info.channel,
            channelName: info.channelName,
            messageId: info.message.id,
            author: info.author,
            text: info.message.content,
            direct: info.direct,
          }),
        )
        .catch((error) => console.warn("notification failed:", errorText(error)));
    }
  }

  private report(chatId: string): void {
    const connection = this.manager.get(chatId);
    if (!connection) return;
    connection.reportActivity({ unread: connection.activity.unread, attention: this.attention.get(chatId)?.size ?? 0 });
  }

  // ---------------------------------------------------------------- actions

  /** Close, then show again ("Try again"). */
  retry(chatId: string): void {
    this.manager.get(chatId)?.close();
    this.open(chatId);
  }

  disconnect(chatId: string): void {
    this.list.update(chatId, { lastUsed: 0 });
    this.manager.get(chatId)?.signOut();
  }

  setNotify(chatId: string, notify: NotifyLevel): void {
    this.list.update(chatId, { notify });
  }

  remove(chatId: string): void {
    this.list.remove(chatId);
    if (this.deps.navigation.view.get().plimChatId === chatId) this.deps.navigation.view.patch({ plimChatId: null, plimDeepLink: null });
  }

  openInBrowser(app: AppChat): void {
    if (!/^https:\/\//i.test(app.chatUrl)) return;
    void openExternal(app.chatUrl).catch((error) => this.deps.toasts.error(errorText(error)));
  }

  /** The organization's published chat spaces. */
  async spaces(): Promise<ChatSpace[]> {
    const org = this.deps.session.org();
    if (!org) return [];
    const data = await org.guard(org.workflows.run("data.plim.space.list", { status: "active" }));
    const rows = decodeOr(listOf(spaceSchema), data.spaces ?? data.items ?? data.rows, []);
    const out: ChatSpace[] = [];
    for (const row of rows) {
      const url = spaceAddress(row);
      if (url) out.push({ name: spaceName(url), url, host: hostOf(url) });
    }
    return out;
  }

  /** Whether a chat with that page host is in the list already. */
  hasHost(host: string): boolean {
    return host !== "" && this.list.get().apps.some((a) => hostOf(a.chatUrl) === host);
  }

  /** Resolves a link and adds its chat (or enables the one there), then shows it; answers an error text. */
  async addByLink(link: string): Promise<string | null> {
    let resolved;
    try {
      const resolve = this.deps.resolveLink ?? ((l: string) => invoke("plim_resolve_link", { link: l }));
      resolved = await resolve(link);
    } catch (error) {
      return linkFailureMessage(errorText(error));
    }
    const name = resolved.app_name || spaceName(hostOf(resolved.chat_url) || resolved.chat_url);
    const app = this.list.add({
      clientKey: resolved.client_key,
      name,
      chatUrl: resolved.chat_url,
      identityAppUuid: resolved.identity_app_uuid,
      logoUrl: resolved.logo_url,
    });
    if (!app.enabled) this.list.update(app.id, { enabled: true });
    this.deps.navigation.handlers.openPlimChat(app.id);
    return null;
  }

  /** Takes the member's seat in the chat's app, then opens the chat again; answers an error text. */
  async takeSeat(chatId: string): Promise<string | null> {
    const app = this.list.find(chatId);
    if (!app?.identityAppUuid) return t("chats.seat.noApp");
    const org = this.deps.session.org();
    try {
      if (!org) throw new SignedOutError();
      await org.guard(org.workflows.run("identity.end-user.member-seat.assume", { identity_app_uuid: app.identityAppUuid }));
    } catch (error) {
      if (isStale(error)) return null;
      return failureSentence(t, noteFailure("chats: taking a seat", error));
    }
    this.manager.get(chatId)?.signOut();
    this.deps.navigation.handlers.openPlimChat(chatId);
    return null;
  }
}
