// The chat widget: the member's channels and direct messages on the left, the chosen channel's
// messages and the composer in the middle, and beside them (over them in a narrow window) the
// open thread, the channel's members or its pinned messages.
import { useEffect, useMemo, useState } from "react";
import { useStore } from "../../../services/services";
import { useChats } from "../context";
import { useI18n } from "../../../i18n/i18n";
import { errorText } from "../../../native";
import { cutText } from "../../../lib/text";
import type { PlimDeepLink } from "../../../session/state";
import { channelUuid } from "../events/text";
import { readMediaLimits } from "../media/limits";
import { loadCommands, readCommands, type ChatCommand, type MemberWorkflows } from "../session/memberClient";
import type { OpenedChat } from "../session/opened";
import { ChannelButton } from "./ChannelButton";
import { Composer } from "./Composer";
import { DirectDialog } from "./DirectDialog";
import { useRoom } from "./hooks";
import { Members } from "./Members";
import { MessageList } from "./MessageList";
import type { ChatRoom } from "./room";
import styles from "./widget.module.css";
import { Icon } from "../ui/icons";

type Pane = { kind: "thread"; root: string } | { kind: "members" } | { kind: "pins" } | null;

export interface ChatWidgetProps {
  chatId: string;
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

export default function ChatWidget({ chatId, room, opened, client, shown, deepLink }: ChatWidgetProps) {
  const { chats, toasts } = useChats();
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
  const current = channelId ?? (first && room.channels.has(first) ? first : channels[0]?.id ?? direct[0]?.id ?? null);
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

  // What is on screen counts as read; leaving the screen writes the marker at once.
  const lastId = channel?.timeline[channel.timeline.length - 1];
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

  const name = current ? room.channelName(current) : "";
  const isDirect = current ? room.isDirect(current) : false;
  const typing = current ? room.typingIn(current).map((k) => room.displayName(k)) : [];
  const threadRoot = pane?.kind === "thread" ? room.messages.get(pane.root) : undefined;
  const editLast = () => {
    if (!channel) return;
    for (let i = channel.timeline.length - 1; i >= 0; i--) {
      const m = room.messages.get(channel.timeline[i]);
      if (m && m.pubkey === room.me && !m.deleted && m.state === "sent") {
        setEditing(m.id);
        return;
      }
    }
  };

  const relayLine =
    room.relayState === "failed" ? t("chats.relay.failed", { message: room.relayFailure ?? "" })
    : room.relayState === "closed" ? t("chats.relay.reconnecting")
    : room.relayState !== "ready" ? t("chats.relay.connecting")
    : null;

  return (
    // The side pane sits beside the channel; where the two would not fit it takes the channel's
    // place, with a way back (the frame is the container the widths are measured on).
    <div className={styles.frame}>
    <div className={styles.widget} data-chat={chatId} data-pane={pane ? pane.kind : undefined}>
      <nav className={styles.channels} aria-label={t("chats.channels")}>
        <h2 className={styles.columnHead}>{t("chats.channels")}</h2>
        {channels.length === 0 && direct.length === 0 && <p className="muted small">{t("chats.noChannels")}</p>}
        <ul>
          {channels.map((c) => <ChannelButton key={c.id} room={room} channel={c} current={c.id === current} onChoose={() => choose(c.id)} />)}
        </ul>
        <div className={styles.columnHeadRow}>
          <h2 className={styles.columnHead}>{t("chats.direct")}</h2>
          <button className="icon-button" aria-label={t("chats.newDirect")} title={t("chats.newDirect")} onClick={() => setDirectOpen(true)}><Icon name="plus" /></button>
        </div>
        <ul>
          {direct.map((c) => <ChannelButton key={c.id} room={room} channel={c} current={c.id === current} onChoose={() => choose(c.id)} />)}
        </ul>
      </nav>
      <section className={styles.main} aria-label={name || t("chats.chooseChannel")}>
        {relayLine && (
          <div className={styles.relayLine} role="status">
            <span>{relayLine}</span>
            {room.relayState === "failed" && <button className="button small" onClick={() => chats.retry(chatId)}>{t("chats.tryAgain")}</button>}
          </div>
        )}
        {channel ? (
          <>
            <header className={styles.channelHead}>
              <h2 className={styles.channelTitle}>{isDirect ? name : `#${name}`}</h2>
              {channel.meta?.topic && <span className={`muted small ${styles.topic}`}>{channel.meta.topic}</span>}
              <span className={styles.grow} />
              <button className="button small ghost" aria-pressed={pane?.kind === "pins"} onClick={() => setPane(pane?.kind === "pins" ? null : { kind: "pins" })}>
                <Icon name="pin" /> {channel.pins.size > 0 ? channel.pins.size : ""}<span className="visually-hidden">{t("chats.pinned")}</span>
              </button>
              <button className="button small ghost" aria-pressed={pane?.kind === "members"} onClick={() => setPane(pane?.kind === "members" ? null : { kind: "members" })}>
                {t("chats.members")}
              </button>
            </header>
            <MessageList
              room={room}
              ids={channel.timeline}
              label={isDirect ? name : `#${name}`}
              channel={channel.id}
              inThread={false}
              pins={channel.pins}
              beginning={t("chats.beginning", { name })}
              hasOlder={channel.hasOlder}
              loadingOlder={channel.loadingOlder}
              loaded={channel.loaded}
              onLoadOlder={() => void room.loadOlder(channel.id).catch(() => {})}
              onOpenThread={(id) => setPane({ kind: "thread", root: id })}
              editing={editing}
              setEditing={setEditing}
              focusId={focusId}
              version={channel.version}
            />
            <p className={styles.typing} aria-live="polite">
              {typing.length === 1 && t("chats.typing.one", { names: typing[0] })}
              {typing.length > 1 && t("chats.typing.many", { names: typing.join(", ") })}
            </p>
            <Composer
              room={room}
              channel={channel.id}
              limits={limits}
              placeholder={isDirect ? t("chats.placeholder.direct", { name }) : t("chats.placeholder.channel", { name })}
              onEditLast={editLast}
              commands={commands}
              autoFocus={shown && pane === null}
            />
          </>
        ) : (
          <p className={`muted ${styles.pad}`}>{channels.length + direct.length > 0 ? t("chats.chooseChannel") : t("chats.noChannels")}</p>
        )}
      </section>
      {pane && channel && (
        <aside
          className={styles.pane}
          aria-label={pane.kind === "thread" ? t("chats.thread") : pane.kind === "members" ? t("chats.membersOf", { name }) : t("chats.pinned")}
          onKeyDown={(e) => e.key === "Escape" && !(e.target as HTMLElement).closest("textarea") && setPane(null)}
        >
          <div className={styles.paneHead}>
            <button className={`button small ghost ${styles.back}`} onClick={() => setPane(null)}>
              ← {t("chats.backToChannel", { name: isDirect ? name : `#${name}` })}
            </button>
            <h2 className={styles.columnHead}>
              {pane.kind === "thread" ? t("chats.thread") : pane.kind === "members" ? t("chats.membersOf", { name }) : t("chats.pinnedCount", { n: channel.pins.size })}
            </h2>
            <button className="icon-button" aria-label={t("chats.closeThread")} onClick={() => setPane(null)}>×</button>
          </div>
          {pane.kind === "thread" && (
            <>
              <MessageList
                room={room}
                ids={threadRoot ? room.thread(threadRoot.id).map((m) => m.id) : []}
                label={t("chats.thread")}
                channel={channel.id}
                inThread
                pins={channel.pins}
                hasOlder={false}
                loadingOlder={false}
                loaded
                editing={editing}
                setEditing={setEditing}
                version={version}
              />
              <Composer
                room={room}
                channel={channel.id}
                limits={limits}
                placeholder={t("chats.placeholder.thread")}
                replyTo={{ id: pane.root, root: pane.root }}
                autoFocus
              />
            </>
          )}
          {pane.kind === "members" && <Members room={room} channel={channel} onDirect={(k) => void directWith(k)} />}
          {pane.kind === "pins" && (
            channel.pins.size === 0 ? <p className="muted">{t("chats.noPins")}</p> : (
              <ul className={styles.pinList}>
                {[...channel.pins.keys()].map((id) => {
                  const m = room.messages.get(id);
                  return (
                    <li key={id}>
                      <button className={styles.pinButton} onClick={() => setFocusId(id)} disabled={!m}>
                        <strong>{m ? room.displayName(m.pubkey) : "…"}</strong>{" "}
                        <span className="muted">{m ? cutText(m.content, 140) : id.slice(0, 8)}</span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            )
          )}
        </aside>
      )}
      <DirectDialog room={room} open={directOpen} close={() => setDirectOpen(false)} onOpened={choose} />
    </div>
    </div>
  );
}
