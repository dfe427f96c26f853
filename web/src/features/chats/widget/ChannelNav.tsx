// The chat's channels and direct messages, with the way to start a direct message.
import { useI18n } from "../../../i18n/i18n";
import { Icon } from "../ui/icons";
import { ChannelButton } from "./ChannelButton";
import type { ChatRoom } from "./room";
import type { ChatView } from "./useChatView";
import styles from "./widget.module.css";

export function ChannelNav({ room, view }: { room: ChatRoom; view: ChatView }) {
  const { t } = useI18n();
  const { channels, direct, current, choose, setDirectOpen } = view;
  return (
    <nav className={styles.channels} aria-label={t("chats.channels")}>
      <h2 className={styles.columnHead}>{t("chats.channels")}</h2>
      {channels.length === 0 && direct.length === 0 && <p className="muted small">{t("chats.noChannels")}</p>}
      <ul>
        {channels.map((c) => (
          <ChannelButton key={c.id} room={room} channel={c} current={c.id === current} onChoose={() => choose(c.id)} />
        ))}
      </ul>
      <div className={styles.columnHeadRow}>
        <h2 className={styles.columnHead}>{t("chats.direct")}</h2>
        <button className="icon-button" aria-label={t("chats.newDirect")} title={t("chats.newDirect")} onClick={() => setDirectOpen(true)}>
          <Icon name="plus" />
        </button>
      </div>
      <ul>
        {direct.map((c) => (
          <ChannelButton key={c.id} room={room} channel={c} current={c.id === current} onChoose={() => choose(c.id)} />
        ))}
      </ul>
    </nav>
  );
}
