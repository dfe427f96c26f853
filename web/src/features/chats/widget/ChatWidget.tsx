// The chat widget: the member's channels and direct messages on the left, the chosen channel's
// messages and the composer in the middle, and beside them (over them in a narrow window) the
// open thread, the channel's members or its pinned messages.
import { useChats } from "../context";
import { useI18n } from "../../../i18n/i18n";
import type { PlimDeepLink } from "../../../session/places";
import type { MemberWorkflows } from "../session/memberClient";
import type { OpenedChat } from "../session/opened";
import { ChannelNav } from "./ChannelNav";
import { Composer } from "./Composer";
import { DirectDialog } from "./DirectDialog";
import { MessageList } from "./MessageList";
import type { ChatChannel, ChatRoom } from "./room";
import { SidePane } from "./SidePane";
import { useChatView, type ChatView } from "./useChatView";
import styles from "./widget.module.css";
import { Icon } from "../ui/icons";

export interface ChatWidgetProps {
  chatId: string;
  room: ChatRoom;
  opened: OpenedChat;
  client: MemberWorkflows;
  shown: boolean;
  deepLink: PlimDeepLink | null;
}

export default function ChatWidget({ chatId, room, opened, client, shown, deepLink }: ChatWidgetProps) {
  const { t } = useI18n();
  const view = useChatView({ room, opened, client, shown, deepLink });
  const {
    limits,
    commands,
    channels,
    direct,
    channel,
    relayLine,
    name,
    isDirect,
    typing,
    pane,
    setPane,
    editing,
    setEditing,
    focusId,
    directOpen,
    setDirectOpen,
    choose,
    editLast,
  } = view;

  return (
    // The side pane sits beside the channel; where the two would not fit it takes the channel's
    // place, with a way back (the frame is the container the widths are measured on).
    <div className={styles.frame}>
      <div className={styles.widget} data-chat={chatId} data-pane={pane ? pane.kind : undefined}>
        <ChannelNav room={room} view={view} />
        <section className={styles.main} aria-label={name || t("chats.chooseChannel")}>
          {relayLine && <RelayLine chatId={chatId} room={room} text={relayLine} />}
          {channel ? (
            <>
              <ChannelHead channel={channel} view={view} />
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
            <p className={`muted ${styles.pad}`}>
              {channels.length + direct.length > 0 ? t("chats.chooseChannel") : t("chats.noChannels")}
            </p>
          )}
        </section>
        <SidePane room={room} view={view} />
        <DirectDialog room={room} open={directOpen} close={() => setDirectOpen(false)} onOpened={choose} />
      </div>
    </div>
  );
}

/** What the chat's relay is doing when it is not simply connected, with Try again once it failed. */
function RelayLine({ chatId, room, text }: { chatId: string; room: ChatRoom; text: string }) {
  const { chats } = useChats();
  const { t } = useI18n();
  return (
    <div className={styles.relayLine} role="status">
      <span>{text}</span>
      {room.relayState === "failed" && (
        <button className="button small" onClick={() => chats.retry(chatId)}>
          {t("chats.tryAgain")}
        </button>
      )}
    </div>
  );
}

/** The channel's name and topic, with the buttons that open its pins and its members beside it. */
function ChannelHead({ channel, view }: { channel: ChatChannel; view: ChatView }) {
  const { t } = useI18n();
  const { name, isDirect, pane, setPane } = view;
  return (
    <header className={styles.channelHead}>
      <h2 className={styles.channelTitle}>{isDirect ? name : `#${name}`}</h2>
      {channel.meta?.topic && <span className={`muted small ${styles.topic}`}>{channel.meta.topic}</span>}
      <span className={styles.grow} />
      <button
        className="button small ghost"
        aria-pressed={pane?.kind === "pins"}
        onClick={() => setPane(pane?.kind === "pins" ? null : { kind: "pins" })}
      >
        <Icon name="pin" /> {channel.pins.size > 0 ? channel.pins.size : ""}
        <span className="visually-hidden">{t("chats.pinned")}</span>
      </button>
      <button
        className="button small ghost"
        aria-pressed={pane?.kind === "members"}
        onClick={() => setPane(pane?.kind === "members" ? null : { kind: "members" })}
      >
        {t("chats.members")}
      </button>
    </header>
  );
}
