// Beside the channel (over it in a narrow window): the open thread with its own composer, the
// channel's members, or its pinned messages; Escape or the way back returns to the channel.
import { useI18n } from "../../../i18n/i18n";
import { cutText } from "../../../lib/text";
import { keyIsForHandler } from "../../../ui/modalLayer";
import { Composer } from "./Composer";
import { Members } from "./Members";
import { MessageList } from "./MessageList";
import type { ChatRoom } from "./room";
import type { ChatView } from "./useChatView";
import styles from "./widget.module.css";

export function SidePane({ room, view }: { room: ChatRoom; view: ChatView }) {
  const { t } = useI18n();
  const { pane, setPane, channel, name, isDirect, threadRoot, editing, setEditing, version, limits, setFocusId, directWith } = view;
  if (!pane || !channel) return null;
  return (
    <aside
      className={styles.pane}
      aria-label={pane.kind === "thread" ? t("chats.thread") : pane.kind === "members" ? t("chats.membersOf", { name }) : t("chats.pinned")}
      onKeyDown={(e) => e.key === "Escape" && keyIsForHandler(e) && !(e.target as HTMLElement).closest("textarea") && setPane(null)}
    >
      <div className={styles.paneHead}>
        <button className={`button small ghost ${styles.back}`} onClick={() => setPane(null)}>
          ← {t("chats.backToChannel", { name: isDirect ? name : `#${name}` })}
        </button>
        <h2 className={styles.columnHead}>
          {pane.kind === "thread"
            ? t("chats.thread")
            : pane.kind === "members"
              ? t("chats.membersOf", { name })
              : t("chats.pinnedCount", { n: channel.pins.size })}
        </h2>
        <button className="icon-button" aria-label={t("chats.closeThread")} onClick={() => setPane(null)}>
          ×
        </button>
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
      {pane.kind === "pins" &&
        (channel.pins.size === 0 ? (
          <p className="muted">{t("chats.noPins")}</p>
        ) : (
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
        ))}
    </aside>
  );
}
