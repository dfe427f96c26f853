// One channel or direct message in the chat's channel list, with its unread count.
import { useI18n } from "../../../i18n/i18n";
import type { ChatChannel, ChatRoom } from "./room";
import styles from "./widget.module.css";

export function ChannelButton({
  room,
  channel,
  current,
  onChoose,
}: {
  room: ChatRoom;
  channel: ChatChannel;
  current: boolean;
  onChoose: () => void;
}) {
  const { t } = useI18n();
  const unread = room.unread.get(channel.id) ?? 0;
  const direct = channel.meta?.visibility === "dm";
  const name = room.channelName(channel.id);
  return (
    <li>
      <button className={styles.channel} aria-current={current ? "page" : undefined} onClick={onChoose}>
        <span aria-hidden="true" className={styles.channelMark}>
          {direct ? "@" : "#"}
        </span>
        <span className={styles.channelName}>{name}</span>
        {unread > 0 && !current && (
          <span className={styles.unread} aria-label={t("chats.badge", { n: unread })}>
            {unread}
          </span>
        )}
      </button>
    </li>
  );
}
