// One open chat as the page keeps it: its channels, their messages (with threads, reactions,
// edits, deletions and pins), who is typing, members and their profiles, read markers and
// unread counts. It lives as long as the connection is ready, whether or not it is on screen,
// so a chat that is not shown still notifies. Views read it through `version` and selectors.
import { systemClock, type Clock, type TimerId } from "../../../lib/clock";
import { Signal } from "../../../lib/store";
import { cutText } from "../../../lib/text";
import { CHANNEL_KINDS, Kind } from "../events/kinds";
import {
  buildDelete,
  buildDmOpen,
  buildEdit,
  buildMessage,
  buildPin,
  buildReaction,
  buildTyping,
  type MessageInput,
} from "../events/build";
import { isHex64, type NostrEvent } from "../events/nostr";
import {
  eventChannel,
  eventTarget,
  eventThread,
  readChannelMembers,
  readChannelMetadata,
  readChannelRoles,
  readRelayResponse,
  type ChannelMetadata,
  type ChannelRole,
} from "../events/read";
import { channelUuid } from "../events/text";
import { readAttachments, type Attachment } from "../media/imeta";
import { LocalCopies } from "../media/localCopies";
import type { RelayClient, RelayState } from "../relay/client";
import { ReadState } from "../unread/readState";
import { UnreadCounts, type LoadedMessage } from "../unread/unreadCounts";

/**
 * The kinds the relay publishes, and what each does in the room: channel descriptions (39000),
 * member lists (39002) and additions (44100) name and list channels ("shows"); roles (39001),
 * removals (44101) and status lines (40099) give power, take a channel away or speak as the
 * system ("rules"). Moderator deletions (9005) stand on the roles: see `mayModerate`.
 */
export const RELAY_KINDS: ReadonlyMap<number, "shows" | "rules"> = new Map([
  [Kind.channelMetadata, "shows"],
  [Kind.channelMembers, "shows"],
  [Kind.channelMemberAdded, "shows"],
  [Kind.channelAdmins, "rules"],
  [Kind.channelMemberRemoved, "rules"],
  [Kind.systemMessage, "rules"],
]);

export const HISTORY_PAGE = 100;
export const TYPING_SHOWN_MS = 6_000;
export const TYPING_SEND_EVERY_MS = 4_000;
const PROFILE_BATCH = 100;
const PROFILE_WAIT_MS = 300;

export interface ChatMessage {
  id: string;
  channel: string;
  pubkey: string;
  createdAt: number;
  /** The text as last edited by its author. */
  content: string;
  edited: boolean;
  editedAt?: number;
  deleted: boolean;
  /** A status line (kind 40099), not written by a member. */
  system: boolean;
  attachments: Attachment[];
  mentions: string[];
  root?: string;
  parent?: string;
  /** Replies in this message's thread, oldest first (for thread roots). */
  replies: string[];
  /** Reaction → member → the reaction event's id. */
  reactions: Map<string, Map<string, string>>;
  /** Own messages: "sending" until the relay accepts, "failed" when it did not. */
  state: "sent" | "sending" | "failed";
  failure?: string;
  /** The signed event, kept for sending again. */
  event?: NostrEvent;
}

export interface ChatChannel {
  id: string;
  meta: ChannelMetadata | null;
  members: string[];
  roles: Map<string, ChannelRole>;
  /** Pinned message ids → the pin event ids. */
  pins: Map<string, string>;
  /** Message ids in time order: the channel's top-level messages. */
  timeline: string[];
  /** Whether the stored history was read (the first page). */
  loaded: boolean;
  /** Older history may exist. */
  hasOlder: boolean;
  loadingOlder: boolean;
  /** Typing members → until when (ms). */
  typing: Map<string, number>;
  version: number;
}

export interface NewMessageInfo {
  own: boolean;
  status: boolean;
  mentionsMe: boolean;
  direct: boolean;
  channel: string;
  channelName: string;
  message: ChatMessage;
  author: string;
}

export interface Profile {
  name: string;
  picture?: string;
}

export interface RoomOptions {
  relay: RelayClient;
  /** The relay's own key: channel descriptions and moderation are taken only from it (when known). */
  relayPublicKey?: string;
  /** The conversation the app put the member in, shown first. */
  conversationId?: string;
  clock?: Clock;
  onNewMessage?: (info: NewMessageInfo) => void;
  onUnread?: (counts: Map<string, number>) => void;
  /** Read markers are off in tests that do not speak to an encrypting signer. */
  readMarkers?: boolean;
}

export class ChatRoom {
  readonly relay: RelayClient;
  readonly me: string;
  readonly channels = new Map<string, ChatChannel>();
  readonly messages = new Map<string, ChatMessage>();
  readonly profiles = new Map<string, Profile>();
  readonly unread = new Map<string, number>();
  /** The local copies of the images shown, revoked when the room stops. */
  readonly images = new LocalCopies();
  /** Raised (batched) after every change; views re-read what they show. */
  readonly changed = new Signal<void>();
  version = 0;
  relayState: RelayState;
  relayFailure: string | undefined;

  private readonly clock: Clock;
  private readonly options: RoomOptions;
  private readonly readState: ReadState;
  private readonly counts: UnreadCounts;
  private stops: (() => void)[] = [];
  private channelStops = new Map<string, () => void>();
  /** Events about messages not loaded yet, by the message's id. */
  private waitingFor = new Map<string, NostrEvent[]>();
  /** Reactions by their own id (a deletion of one takes it back). */
  private reactionEvents = new Map<string, { target: string; pubkey: string; content: string }>();
  /** Pin events by their own id. */
  private pinEvents = new Map<string, { channel: string; target: string }>();
  /** Moderator deletions waiting for the channel's roles. */
  private moderation: NostrEvent[] = [];
  private removedChannels = new Set<string>();
  private wantedProfiles = new Set<string>();
  private profileTimer: TimerId | undefined;
  private notifyQueued = false;
  private lastTypingSent = new Map<string, number>();
  private typingTimer: TimerId | undefined;
  private started = false;

  constructor(options: RoomOptions) {
    this.options = options;
    this.relay = options.relay;
    this.me = options.relay.publicKey;
    this.clock = options.clock ?? systemClock;
    this.relayState = options.relay.state;
    this.readState = new ReadState({ relay: this.relay, clock: this.clock, enabled: options.readMarkers !== false });
    this.counts = new UnreadCounts({
      relay: this.relay,
      readState: this.readState,
      clock: this.clock,
      loaded: (channel) => this.loadedForCounting(channel),
      onCounts: (counts) => {
        this.unread.clear();
        for (const [channel, n] of counts) if (!this.removedChannels.has(channel)) this.unread.set(channel, n);
        this.options.onUnread?.(new Map(this.unread));
        this.touch();
      },
    });
  }

  // ---------------------------------------------------------------- life

  start(): void {
    if (this.started) return;
    this.started = true;
    const relayKey = this.options.relayPublicKey;
    this.stops.push(
      this.relay.onStateChange((state) => {
        this.relayState = state;
        this.relayFailure = this.relay.failure;
        this.touch();
      }),
      this.relay.subscribe({
        id: "channels",
        filters: [{ kinds: [Kind.channelMetadata, Kind.channelAdmins, Kind.channelMembers], ...(relayKey && { authors: [relayKey] }) }],
        onEvent: (e) => this.onChannelEvent(e),
        retryEmpty: true,
      }),
      this.relay.subscribeMembership((e) => this.onMembership(e)),
    );
    const first = channelUuid(this.options.conversationId);
    if (first) this.ensureChannel(first);
    this.readState.start();
    this.counts.start();
    void this.relay.connect();
  }

  /** Ends the room: subscriptions closed, a read marker still waiting written first. */
  async stop(): Promise<void> {
    if (!this.started) return;
    this.started = false;
    this.counts.stop();
    for (const stop of this.stops.splice(0)) stop();
    for (const stop of this.channelStops.values()) stop();
    this.channelStops.clear();
    if (this.profileTimer !== undefined) this.clock.clearTimeout(this.profileTimer);
    if (this.typingTimer !== undefined) this.clock.clearTimeout(this.typingTimer);
    this.images.clear();
    await this.readState.stop().catch(() => {});
    this.forget();
  }

  /**
   * Lets go of every message and index: a closed room may still be referred to for a while (a
   * view about to re-render, a late callback), and must not keep a whole history alive meanwhile.
   */
  private forget(): void {
    if (this.started) return; // started again while the read marker was written
    this.messages.clear();
    this.channels.clear();
    this.profiles.clear();
    this.unread.clear();
    this.waitingFor.clear();
    this.reactionEvents.clear();
    this.pinEvents.clear();
    this.orphans.clear();
    this.moderation = [];
    this.removedChannels.clear();
    this.wantedProfiles.clear();
    this.lastTypingSent.clear();
  }

  /** Writes a waiting read marker now (the chat left the screen). */
  flush(): Promise<void> {
    return this.readState.flush();
  }

  // ---------------------------------------------------------------- reading

  /** Channels to list: not archived, not removed, in name order; direct messages apart. */
  channelList(): { channels: ChatChannel[]; direct: ChatChannel[] } {
    const channels: ChatChannel[] = [];
    const direct: ChatChannel[] = [];
    for (const c of this.channels.values()) {
      if (this.removedChannels.has(c.id) || c.meta?.archived) continue;
      (c.meta?.visibility === "dm" ? direct : channels).push(c);
    }
    const name = (c: ChatChannel) => this.channelName(c.id).toLowerCase();
    channels.sort((a, b) => name(a).localeCompare(name(b)));
    direct.sort((a, b) => name(a).localeCompare(name(b)));
    return { channels, direct };
  }

  channelName(id: string): string {
    const c = this.channels.get(id);
    if (c?.meta?.visibility === "dm") {
      const others = (c.meta.participants.length ? c.meta.participants : c.members).filter((k) => k !== this.me);
      if (others.length) return others.map((k) => this.displayName(k)).join(", ");
    }
    return c?.meta?.name || id.slice(0, 8);
  }

  displayName(pubkey: string): string {
    if (pubkey === this.me) return this.profiles.get(pubkey)?.name || "You";
    return this.profiles.get(pubkey)?.name || `${pubkey.slice(0, 8)}…`;
  }

  /** The messages of a thread: its root, then its replies. */
  thread(rootId: string): ChatMessage[] {
    const root = this.messages.get(rootId);
    if (!root) return [];
    return [root, ...root.replies.flatMap((id) => this.messages.get(id) ?? [])];
  }

  /** Who is typing in a channel now, others only. */
  typingIn(channel: string): string[] {
    const c = this.channels.get(channel);
    if (!c) return [];
    const now = this.clock.now();
    return [...c.typing].filter(([k, until]) => until > now && k !== this.me).map(([k]) => k);
  }

  isDirect(channel: string): boolean {
    return this.channels.get(channel)?.meta?.visibility === "dm";
  }

  // ---------------------------------------------------------------- channels

  /** Makes sure a channel is known and its messages are followed. */
  ensureChannel(id: string): ChatChannel {
    let c = this.channels.get(id);
    if (!c) {
      c = {
        id,
        meta: null,
        members: [],
        roles: new Map(),
        pins: new Map(),
        timeline: [],
        loaded: false,
        hasOlder: true,
        loadingOlder: false,
        typing: new Map(),
        version: 0,
      };
      this.channels.set(id, c);
      this.follow(c);
      this.touch();
    }
    return c;
  }

  private follow(c: ChatChannel): void {
    if (this.channelStops.has(c.id)) return;
    let received = 0;
    const stop = this.relay.subscribe({
      id: `c:${c.id}`,
      filters: [{ kinds: CHANNEL_KINDS, "#h": [c.id], limit: HISTORY_PAGE }],
      onEvent: (e) => {
        received++;
        this.onChannelActivity(c, e);
      },
      onEose: () => {
        if (!c.loaded) {
          c.loaded = true;
          c.hasOlder = received >= HISTORY_PAGE;
          // For the opening benchmark: when each channel's first page was in.
          globalThis.performance?.mark?.("chats:channel-loaded");
        }
        this.bumpChannel(c);
        this.counts.changed();
      },
    });
    this.channelStops.set(c.id, stop);
  }

  /**
   * Whether to take an event of a kind the relay publishes (`RELAY_KINDS`). With the relay's key
   * known, only the relay's own. Without it the relay's word cannot be told from a member's, so
   * only what names and lists channels is taken, for showing: nothing that gives a role, removes
   * the member from a channel or speaks as the system.
   */
  private fromRelay(e: NostrEvent): boolean {
    const relayKey = this.options.relayPublicKey;
    if (relayKey) return e.pubkey === relayKey;
    return RELAY_KINDS.get(e.kind) === "shows";
  }

  private onChannelEvent(e: NostrEvent): void {
    if (!this.fromRelay(e)) return;
    if (e.kind === Kind.channelMetadata) {
      const meta = readChannelMetadata(e);
      if (!meta) return;
      const c = this.ensureChannel(meta.id);
      // Archiving hides a channel from everyone's list: only the relay's known key does that.
      c.meta = this.options.relayPublicKey ? meta : { ...meta, archived: false };
      for (const k of meta.participants) this.wantProfile(k);
      this.bumpChannel(c);
    } else if (e.kind === Kind.channelAdmins) {
      const roles = readChannelRoles(e);
      if (!roles) return;
      const c = this.ensureChannel(roles.id);
      c.roles = roles.roles;
      this.applyModeration();
      this.bumpChannel(c);
    } else if (e.kind === Kind.channelMembers) {
      const members = readChannelMembers(e);
      if (!members) return;
      const c = this.ensureChannel(members.id);
      c.members = members.members;
      for (const k of members.members) this.wantProfile(k);
      this.bumpChannel(c);
    }
  }

  private onMembership(e: NostrEvent): void {
    const id = channelUuid(eventChannel(e));
    if (!id || !this.fromRelay(e)) return;
    if (e.kind === Kind.channelMemberRemoved) {
      this.removedChannels.add(id);
      this.touch();
    } else if (e.kind === Kind.channelMemberAdded) {
      this.removedChannels.delete(id);
      this.ensureChannel(id);
      this.touch();
    }
  }

  // ---------------------------------------------------------------- channel events

  private onChannelActivity(c: ChatChannel, e: NostrEvent): void {
    if (channelUuid(eventChannel(e)) !== c.id && e.kind !== Kind.reaction && e.kind !== Kind.delete) return;
    switch (e.kind) {
      case Kind.systemMessage:
        if (this.fromRelay(e)) this.addMessage(c, e);
        return;
      case Kind.message:
        this.addMessage(c, e);
        return;
      case Kind.typing:
        if (e.pubkey !== this.me && this.clock.now() / 1000 - e.created_at < 30) {
          c.typing.set(e.pubkey, this.clock.now() + TYPING_SHOWN_MS);
          this.wantProfile(e.pubkey);
          this.scheduleTypingExpiry();
          this.bumpChannel(c);
        }
        return;
      default:
        this.onChange(e);
    }
  }

  /** A reaction, deletion, edit or pin: applied to its message, or kept until it arrives. */
  private onChange(e: NostrEvent): void {
    if (e.kind === Kind.moderatorDelete) {
      this.moderation.push(e);
      this.applyModeration();
      return;
    }
    if (e.kind === Kind.delete) {
      for (const tag of e.tags) if (tag[0] === "e" && isHex64(tag[1])) this.applyDelete(tag[1], e);
      return;
    }
    const target = eventTarget(e);
    if (!target) return;
    const message = this.messages.get(target);
    if (!message) {
      // A pin is about a message the channel may not have loaded; it is kept for the list.
      if (e.kind === Kind.pin) this.applyPin(e, target);
      else this.waitFor(target, e);
      return;
    }
    this.applyTo(message, e);
  }

  private waitFor(target: string, e: NostrEvent): void {
    const list = this.waitingFor.get(target) ?? [];
    if (list.some((x) => x.id === e.id)) return;
    list.push(e);
    this.waitingFor.set(target, list);
  }

  private applyTo(message: ChatMessage, e: NostrEvent): void {
    switch (e.kind) {
      case Kind.reaction: {
        if (this.reactionEvents.has(e.id)) return;
        const content = e.content === "+" || e.content === "" ? "👍" : e.content;
        this.reactionEvents.set(e.id, { target: message.id, pubkey: e.pubkey, content });
        const who = message.reactions.get(content) ?? new Map<string, string>();
        who.set(e.pubkey, e.id);
        message.reactions.set(content, who);
        this.applyWaitingDeletes(e.id);
        break;
      }
      case Kind.edit:
        // Only the author edits a message; the latest edit stands.
        if (e.pubkey !== message.pubkey || message.deleted) return;
        if (message.editedAt !== undefined && message.editedAt >= e.created_at) return;
        message.content = e.content;
        message.edited = true;
        message.editedAt = e.created_at;
        break;
      case Kind.pin:
        this.applyPin(e, message.id);
        return;
      default:
        return;
    }
    this.bumpMessage(message);
  }

  private applyPin(e: NostrEvent, target: string): void {
    const id = channelUuid(eventChannel(e));
    const c = id ? this.channels.get(id) : undefined;
    if (!c || this.pinEvents.has(e.id)) return;
    this.pinEvents.set(e.id, { channel: c.id, target });
    c.pins.set(target, e.id);
    this.bumpChannel(c);
    this.applyWaitingDeletes(e.id);
  }

  /** The history comes newest first: the taking back of a reaction or pin arrives before it. */
  private applyWaitingDeletes(id: string): void {
    const waiting = this.waitingFor.get(id);
    if (!waiting) return;
    this.waitingFor.delete(id);
    for (const e of waiting) if (e.kind === Kind.delete) this.applyDelete(id, e);
  }

  private applyDelete(target: string, e: NostrEvent): void {
    const reaction = this.reactionEvents.get(target);
    if (reaction) {
      if (reaction.pubkey !== e.pubkey) return;
      this.reactionEvents.delete(target);
      const message = this.messages.get(reaction.target);
      const who = message?.reactions.get(reaction.content);
      if (message && who?.get(e.pubkey) === target) {
        who.delete(e.pubkey);
        if (who.size === 0) message.reactions.delete(reaction.content);
        this.bumpMessage(message);
      }
      return;
    }
    const pin = this.pinEvents.get(target);
    if (pin) {
      const c = this.channels.get(pin.channel);
      if (c?.pins.get(pin.target) === target) {
        c.pins.delete(pin.target);
        this.bumpChannel(c);
      }
      this.pinEvents.delete(target);
      return;
    }
    const message = this.messages.get(target);
    if (!message) {
      this.waitFor(target, e);
      return;
    }
    // A member deletes only their own messages; moderators use their own kind.
    if (message.pubkey !== e.pubkey) return;
    this.markDeleted(message);
  }

  private applyModeration(): void {
    this.moderation = this.moderation.filter((e) => {
      const target = eventTarget(e);
      const message = target ? this.messages.get(target) : undefined;
      if (!message) return true;
      const allowed = this.mayModerate(e.pubkey, message.channel);
      if (allowed) this.markDeleted(message);
      return !allowed;
    });
  }

  /**
   * Whether a member's moderator deletion (9005) stands: the relay's or a channel admin's, with
   * roles taken only from the relay's known key. Without the key nobody moderates.
   */
  private mayModerate(pubkey: string, channel: string): boolean {
    const relayKey = this.options.relayPublicKey;
    // Stryker disable next-line BooleanLiteral: a message is always in a channel the room knows
    return (!!relayKey && pubkey === relayKey) || (this.channels.get(channel)?.roles.has(pubkey) ?? false);
  }

  private markDeleted(message: ChatMessage): void {
    // Stryker disable next-line ConditionalExpression: a second deletion finds nothing left to clear
    if (message.deleted) return;
    message.deleted = true;
    message.content = "";
    message.attachments = [];
    this.bumpMessage(message);
  }

  private addMessage(c: ChatChannel, e: NostrEvent): void {
    const known = this.messages.get(e.id);
    if (known) {
      // Stryker disable next-line ConditionalExpression: a message already sent is only drawn again
      if (known.state !== "sent") {
        known.state = "sent";
        delete known.failure;
        this.bumpMessage(known);
      }
      return;
    }
    const thread = eventThread(e);
    const message: ChatMessage = {
      id: e.id,
      channel: c.id,
      pubkey: e.pubkey,
      createdAt: e.created_at,
      content: e.content,
      edited: false,
      deleted: false,
      system: e.kind === Kind.systemMessage,
      attachments: readAttachments(e.tags),
      // Stryker disable next-line MethodExpression,ConditionalExpression,LogicalOperator: only the mention of this member is read, and only a "p" tag holds a member's key
      mentions: e.tags.filter((t) => t[0] === "p" && isHex64(t[1])).map((t) => t[1]),
      ...(thread.root && { root: thread.root }),
      // Stryker disable next-line ObjectLiteral: no view reads the message answered yet, only the thread's root
      ...(thread.parent && { parent: thread.parent }),
      replies: [],
      reactions: new Map(),
      state: "sent",
    };
    this.insert(c, message);
    const live = c.loaded;
    this.wantProfile(e.pubkey);
    for (const waiting of this.waitingFor.get(e.id) ?? []) {
      if (waiting.kind === Kind.delete) this.applyDelete(e.id, waiting);
      else this.applyTo(message, waiting);
    }
    this.waitingFor.delete(e.id);
    this.applyModeration();
    if (live) {
      this.counts.changed();
      this.announce(c, message);
    }
  }

  private insert(c: ChatChannel, message: ChatMessage): void {
    this.messages.set(message.id, message);
    // Stryker disable next-line ConditionalExpression: an event's id covers its tags, so none names itself as its root
    if (message.root && message.root !== message.id) {
      const root = this.messages.get(message.root);
      if (root) {
        insertSorted(root.replies, message, (id) => this.messages.get(id));
        this.bumpMessage(root);
      } else {
        // The root comes later (or is older than what was loaded): keep the reply until then.
        // Stryker disable next-line ArrayDeclaration: an id no message has is skipped when the root comes
        this.orphans.set(message.root, [...(this.orphans.get(message.root) ?? []), message.id]);
      }
    } else {
      insertSorted(c.timeline, message, (id) => this.messages.get(id));
      const orphans = this.orphans.get(message.id);
      if (orphans) {
        for (const id of orphans) {
          const reply = this.messages.get(id);
          if (reply) insertSorted(message.replies, reply, (x) => this.messages.get(x));
        }
        this.orphans.delete(message.id);
      }
    }
    this.bumpChannel(c);
  }
  private orphans = new Map<string, string[]>();

  private announce(c: ChatChannel, message: ChatMessage): void {
    if (!this.options.onNewMessage) return;
    this.options.onNewMessage({
      own: message.pubkey === this.me,
      status: message.system,
      mentionsMe: message.mentions.includes(this.me),
      direct: this.isDirect(c.id),
      channel: c.id,
      channelName: this.channelName(c.id),
      message,
      author: this.displayName(message.pubkey),
    });
  }

  private loadedForCounting(channel: string): LoadedMessage[] {
    const c = this.channels.get(channel);
    if (!c) return [];
    const out: LoadedMessage[] = [];
    const add = (id: string) => {
      const m = this.messages.get(id);
      if (m) out.push({ createdAt: m.createdAt, own: m.pubkey === this.me, status: m.system, confirmed: m.state === "sent" });
      for (const r of m?.replies ?? []) add(r);
    };
    for (const id of c.timeline) add(id);
    return out;
  }

  /** Loads the page of history before the oldest loaded message. */
  async loadOlder(channel: string): Promise<void> {
    const c = this.channels.get(channel);
    if (!c || c.loadingOlder || !c.hasOlder || !c.loaded) return;
    const oldest = c.timeline.length ? this.messages.get(c.timeline[0]) : undefined;
    c.loadingOlder = true;
    this.bumpChannel(c);
    try {
      const events = await this.relay.query(
        [{ kinds: CHANNEL_KINDS, "#h": [channel], limit: HISTORY_PAGE, ...(oldest && { until: oldest.createdAt }) }],
        // Stryker disable next-line ObjectLiteral,StringLiteral,MethodExpression: the query's name on the relay
        { label: `older:${channel.slice(0, 8)}` },
      );
      let fresh = 0;
      for (const e of events.sort((a, b) => a.created_at - b.created_at)) {
        if (!this.messages.has(e.id)) fresh++;
        this.onChannelActivity(c, e);
      }
      c.hasOlder = fresh > 0 && events.length >= HISTORY_PAGE;
    } finally {
      c.loadingOlder = false;
      this.bumpChannel(c);
    }
  }

  // ---------------------------------------------------------------- writing

  /** Sends a message: shown at once as "sending", confirmed by the relay's answer. */
  async send(input: MessageInput): Promise<ChatMessage> {
    const event = await this.relay.signLocal(buildMessage(input));
    const c = this.ensureChannel(input.channelId);
    this.addMessage(c, event);
    const message = this.messages.get(event.id)!;
    message.state = "sending";
    message.event = event;
    this.bumpMessage(message);
    await this.publishMessage(message);
    return message;
  }

  /** Sends a failed message again. */
  async resend(id: string): Promise<void> {
    const message = this.messages.get(id);
    // Stryker disable next-line ConditionalExpression: Resend is offered only for a failed message, and the relay keeps one copy of an event
    if (!message?.event || message.state !== "failed") return;
    message.state = "sending";
    delete message.failure;
    this.bumpMessage(message);
    await this.publishMessage(message);
  }

  /** Drops a message that could not be sent. */
  discard(id: string): void {
    const message = this.messages.get(id);
    if (!message || message.state !== "failed") return;
    const c = this.channels.get(message.channel);
    this.messages.delete(id);
    if (c) {
      c.timeline = c.timeline.filter((x) => x !== id);
      const root = message.root ? this.messages.get(message.root) : undefined;
      if (root) {
        root.replies = root.replies.filter((x) => x !== id);
        this.bumpMessage(root);
      }
      this.bumpChannel(c);
    }
  }

  private async publishMessage(message: ChatMessage): Promise<void> {
    const result = await this.relay.publish(message.event!);
    if (message.state !== "sending") return;
    if (result.accepted) {
      message.state = "sent";
    } else {
      message.state = "failed";
      message.failure = result.message;
    }
    this.bumpMessage(message);
    this.counts.changed();
  }

  /** Adds the member's reaction, or takes it back when it is there. */
  async toggleReaction(messageId: string, reaction: string): Promise<boolean> {
    const message = this.messages.get(messageId);
    if (!message) return false;
    const mine = message.reactions.get(reaction)?.get(this.me);
    if (mine) {
      const r = await this.relay.publish(buildDelete(mine, message.channel));
      if (r.accepted) this.applyDelete(mine, { ...this.asEvent(r.id, Kind.delete), tags: [["e", mine]] });
      return r.accepted;
    }
    const signed = await this.relay.signLocal(buildReaction(messageId, reaction));
    const r = await this.relay.publish(signed);
    if (r.accepted) this.applyTo(message, signed);
    return r.accepted;
  }

  async edit(messageId: string, content: string): Promise<boolean> {
    const message = this.messages.get(messageId);
    if (!message || message.pubkey !== this.me) return false;
    const signed = await this.relay.signLocal(buildEdit(message.channel, messageId, content));
    const r = await this.relay.publish(signed);
    if (r.accepted) this.applyTo(message, signed);
    return r.accepted;
  }

  async remove(messageId: string): Promise<boolean> {
    const message = this.messages.get(messageId);
    if (!message || message.pubkey !== this.me) return false;
    const r = await this.relay.publish(buildDelete(messageId, message.channel));
    if (r.accepted) this.markDeleted(message);
    return r.accepted;
  }

  async togglePin(messageId: string): Promise<boolean> {
    const message = this.messages.get(messageId);
    const c = message && this.channels.get(message.channel);
    if (!message || !c) return false;
    const pin = c.pins.get(messageId);
    if (pin) {
      const r = await this.relay.publish(buildDelete(pin, c.id));
      if (r.accepted) this.applyDelete(pin, { ...this.asEvent(r.id, Kind.delete), tags: [["e", pin]] });
      return r.accepted;
    }
    const signed = await this.relay.signLocal(buildPin(c.id, messageId));
    const r = await this.relay.publish(signed);
    if (r.accepted) this.applyPin(signed, messageId);
    return r.accepted;
  }

  /** Tells the channel the member is typing, at most every few seconds. */
  typing(channel: string): void {
    const now = this.clock.now();
    if (now - (this.lastTypingSent.get(channel) ?? 0) < TYPING_SEND_EVERY_MS) return;
    this.lastTypingSent.set(channel, now);
    void this.relay.publish(buildTyping(channel)).catch(() => {});
  }

  /** Opens (or finds) the direct-message channel with these members; answers its id. */
  async openDirect(participants: string[]): Promise<string> {
    const others = participants.filter((k) => k !== this.me);
    const r = await this.relay.publish(buildDmOpen(others));
    if (!r.accepted) throw new Error(r.message || "dm_open_failed");
    const id = channelUuid(readRelayResponse(r.message)?.channel_id);
    if (!id) throw new Error("dm_open_failed");
    this.removedChannels.delete(id);
    this.ensureChannel(id);
    return id;
  }

  /** The member read a channel up to its newest message. */
  markRead(channel: string): void {
    const c = this.channels.get(channel);
    if (!c) return;
    let last: number | undefined;
    for (let i = c.timeline.length - 1; i >= 0; i--) {
      const m = this.messages.get(c.timeline[i]);
      if (m && m.state === "sent") {
        last = m.createdAt;
        break;
      }
    }
    if (last !== undefined) this.readState.markRead(channel, { lastConfirmed: last });
    if (this.unread.get(channel)) {
      this.unread.set(channel, 0);
      this.options.onUnread?.(new Map(this.unread));
      this.touch();
    }
  }

  // ---------------------------------------------------------------- profiles

  private wantProfile(pubkey: string): void {
    if (this.profiles.has(pubkey) || this.wantedProfiles.has(pubkey) || !isHex64(pubkey)) return;
    this.wantedProfiles.add(pubkey);
    if (this.profileTimer !== undefined) return;
    this.profileTimer = this.clock.setTimeout(() => {
      this.profileTimer = undefined;
      void this.loadProfiles();
    }, PROFILE_WAIT_MS);
  }

  private async loadProfiles(): Promise<void> {
    const wanted = [...this.wantedProfiles].slice(0, PROFILE_BATCH);
    if (wanted.length === 0) return;
    for (const k of wanted) this.profiles.set(k, this.profiles.get(k) ?? { name: "" });
    for (const k of wanted) this.wantedProfiles.delete(k);
    const events = await this.relay.query([{ kinds: [Kind.profile], authors: wanted }], { label: "profiles" });
    const newest = new Map<string, NostrEvent>();
    for (const e of events) if ((newest.get(e.pubkey)?.created_at ?? -1) < e.created_at) newest.set(e.pubkey, e);
    for (const [k, e] of newest) this.profiles.set(k, readProfile(e.content));
    if (this.wantedProfiles.size) this.wantProfile([...this.wantedProfiles][0]);
    if (newest.size) {
      this.version++;
      this.touch();
    }
  }

  // ---------------------------------------------------------------- change notes

  private scheduleTypingExpiry(): void {
    if (this.typingTimer !== undefined) return;
    this.typingTimer = this.clock.setTimeout(() => {
      this.typingTimer = undefined;
      const now = this.clock.now();
      let more = false;
      for (const c of this.channels.values()) {
        let changed = false;
        for (const [k, until] of c.typing) {
          if (until <= now) {
            c.typing.delete(k);
            changed = true;
          } else more = true;
        }
        if (changed) this.bumpChannel(c);
      }
      if (more) this.scheduleTypingExpiry();
    }, 1000);
  }

  private asEvent(id: string, kind: number): NostrEvent {
    return { id, pubkey: this.me, created_at: Math.floor(this.clock.now() / 1000), kind, tags: [], content: "", sig: "" };
  }

  private bumpMessage(message: ChatMessage): void {
    const c = this.channels.get(message.channel);
    if (c) this.bumpChannel(c);
    else this.touch();
  }

  private bumpChannel(c: ChatChannel): void {
    c.version++;
    this.touch();
  }

  /** Views hear about changes once per turn of the page, however many events came. */
  private touch(): void {
    this.version++;
    if (this.notifyQueued) return;
    this.notifyQueued = true;
    queueMicrotask(() => {
      this.notifyQueued = false;
      this.changed.emit();
    });
  }
}

/** Time order; messages of the same second keep the order they arrived in. */
function insertSorted(list: string[], message: ChatMessage, get: (id: string) => ChatMessage | undefined): void {
  // Live messages are mostly the newest: look at the end first.
  const last = list.length ? get(list[list.length - 1]) : undefined;
  if (!last || last.createdAt <= message.createdAt) {
    list.push(message.id);
    return;
  }
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const m = get(list[mid]);
    if (m && m.createdAt <= message.createdAt) lo = mid + 1;
    else hi = mid;
  }
  list.splice(lo, 0, message.id);
}

/** A profile's shown name and picture; anything unreadable reads as no name. */
export function readProfile(content: string): Profile {
  try {
    const p = JSON.parse(content) as Record<string, unknown>;
    const name = typeof p.display_name === "string" && p.display_name.trim() ? p.display_name : typeof p.name === "string" ? p.name : "";
    const picture = typeof p.picture === "string" && p.picture.startsWith("https://") ? p.picture : undefined;
    return { name: cutText(name.trim(), 80), ...(picture && { picture }) };
  } catch {
    return { name: "" };
  }
}
