// A channel's members with their roles, each a way to a direct message.
import { useI18n } from "../../../i18n/i18n";
import type { ChatChannel, ChatRoom } from "./room";
import styles from "./widget.module.css";

export function Members({ room, channel, onDirect }: { room: ChatRoom; channel: ChatChannel; onDirect: (k: string) => void }) {
  const { t } = useI18n();
  const keys = channel.members.length ? channel.members : (channel.meta?.participants ?? []);
  if (keys.length === 0) return <p className="muted">{t("chats.noMembers")}</p>;
  return (
    <ul className={styles.memberList}>
      {keys.map((k) => {
        const role = channel.roles.get(k);
        return (
          <li key={k}>
            <span className={styles.memberName}>
              {room.displayName(k)}
              {role && <span className="muted small"> · {t(role === "owner" ? "chats.role.owner" : "chats.role.admin")}</span>}
            </span>
            {k !== room.me && (
              <button className="button small" onClick={() => onDirect(k)}>
                {t("chats.messageMember")}
              </button>
            )}
          </li>
        );
      })}
    </ul>
  );
}
