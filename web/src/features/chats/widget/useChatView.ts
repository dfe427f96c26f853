// What the chat widget shows and does, apart from how it is drawn: the chosen channel and side
// pane, the message being edited, a link's channel and thread taken once, read markers while the
// chat is on screen, direct messages, and the chat's media limits and commands.
import { useEffect, useMemo, useState } from "react";
import { useStore } from "../../../services/services";
import { useI18n } from "../../../i18n/i18n";
import { errorText } from "../../../native";
import type { PlimDeepLink } from "../../../session/places";
import { channelUuid } from "../events/text";
import { readMediaLimits } from "../media/limits";
import { loadCommands, readCommands, type ChatCommand, type MemberWorkflows } from "../session/memberClient";
import type { OpenedChat } from "../session/opened";
import { useRoom } from "./hooks";
import type { ChatChannel, ChatRoom } from "./room";

export type Pane = { kind: "thread"; root: string } | { kind: "members" } | { kind: "pins" } | null;

export interface ChatViewInput {
  room: ChatRoom;
  opened: OpenedChat;
  client: MemberWorkflows;
  shown: boolean;
  deepLink: PlimDeepLink | null;
}

function mediaLimitsOf(bootstrap: Record<string, unknown>) {
  const theme = bootstrap.theme;
  const media = theme && typeof theme === "object" && "media" in theme ? (theme as { media: unknown }).media : bootstrap.media;
  return readMediaLimits(media);
}

/** The chat's command loader, when its bootstrap names a commands workflow; loaded once. */
function useCommands(opened: OpenedChat, client: MemberWorkflows, room: ChatRoom) {
  const { clock } = useStore();
  return useMemo(() => {
    const entry = (opened.bootstrap.entrypoints as Record<string, unknown> | undefined)?.commands;
    if (typeof entry !== "string" || !entry) return undefined;
    let loaded: Promise<ChatCommand[]> | null = null;
    return () => {
      loaded ??= loadCommands(client, entry, { publicKey: room.me }, clock).then(readCommands, (error) => {
        loaded = null;
        throw error;
      });
      return loaded;
    };
  }, [opened, client, room, clock]);
}

/**
 * What is on screen counts as read (the channel shown, once the window has the focus, and again
 * as messages come in); leaving the screen writes the marker at once.
 */
function useReadMarkers(room: ChatRoom, shown: boolean, current: string | null, lastId: string | undefined) {
  useEffect(() => {
    if (!shown || !current) return;
    if (document.hasFocus()) room.markRead(current);
    const onFocus = () => room.markRead(current);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [shown, current, lastId, room]);
  useEffect(() => {
    if (!shown) void room.flush().catch(() => {});
  }, [shown, room]);
}

/** The member's last message in a channel that can still be edited (sent, not deleted). */
function lastEditable(room: ChatRoom, channel: ChatChannel): string | null {
  for (let i = channel.timeline.length - 1; i >= 0; i--) {
    const m = room.messages.get(channel.timeline[i]);
    if (m && m.pubkey === room.me && !m.deleted && m.state === "sent") return m.id;
  }
  return null;
}

export function useChatView({ room, opened, client, shown, deepLink }: ChatViewInput) {
  const { toasts } = useStore();
  const { t } = useI18n();
  const version = useRoom(room);
  const limits = useMemo(() => mediaLimitsOf(opened.bootstrap), [opened.bootstrap]);
  const commands = useCommands(opened, client, room);
  const [channelId, setChannelId] = useState<string | null>(null);
  const [pane, setPane] = useState<Pane>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [focusId, setFocusId] = useState<string | null>(null);
  const [directOpen, setDirectOpen] = useState(false);
  const { channels, direct } = room.channelList();
  const first = channelUuid(opened.conversationId);
  const current = channelId ?? (first && room.channels.has(first) ? first : (channels[0]?.id ?? direct[0]?.id ?? null));
  const channel = current ? room.channels.get(current) : undefined;

  // A link or notification names a channel (and a thread in it): taken once per link.
  const [takenLink, setTakenLink] = useState<PlimDeepLink | null>(null);
  const linked = channelUuid(deepLink?.channel);
  if (deepLink !== takenLink) {
    setTakenLink(deepLink);
    if (linked) {
      setChannelId(linked);
      setPane(deepLink?.thread ? { kind: "thread", root: deepLink.thread } : null);
    }
  }
  useEffect(() => {
    if (linked) room.ensureChannel(linked);
  }, [linked, room]);

  useReadMarkers(room, shown, current, channel?.timeline[channel.timeline.length - 1]);

  const choose = (id: string) => {
    setChannelId(id);
    setPane(null);
    setEditing(null);
  };
  const directWith = async (key: string) => {
    try {
      choose(await room.openDirect([key]));
    } catch (error) {
      toasts.error(t("chats.direct.failed", { reason: errorText(error) }));
    }
  };
  /** Up in an empty field: the member's last message that can be edited. */
  const editLast = () => {
    if (!channel) return;
    const last = lastEditable(room, channel);
    if (last) setEditing(last);
  };

  const relayLine =
    room.relayState === "failed"
      ? t("chats.relay.failed", { message: room.relayFailure ?? "" })
      : room.relayState === "closed"
        ? t("chats.relay.reconnecting")
        : room.relayState !== "ready"
          ? t("chats.relay.connecting")
          : null;

  return {
    version,
    limits,
    commands,
    channels,
    direct,
    current,
    channel,
    relayLine,
    name: current ? room.channelName(current) : "",
    isDirect: current ? room.isDirect(current) : false,
    typing: current ? room.typingIn(current).map((k) => room.displayName(k)) : [],
    threadRoot: pane?.kind === "thread" ? room.messages.get(pane.root) : undefined,
    pane,
    setPane,
    editing,
    setEditing,
    focusId,
    setFocusId,
    directOpen,
    setDirectOpen,
    choose,
    directWith,
    editLast,
  };
}

export type ChatView = ReturnType<typeof useChatView>;
