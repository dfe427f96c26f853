// A channel's messages (or a thread's), drawn only where the eye is: long histories stay fast.
// The newest message is at the bottom and the list follows it while the person is there;
// scrolling to the top loads older history. Up and Down move between messages; each message's
// actions are its own buttons (and keys on the focused message: R reply, E edit, P pin).
import type { VirtualItem } from "@tanstack/react-virtual";
import { useI18n } from "../../../i18n/i18n";
import { dayText, differentDays } from "../../../lib/times";
import { MessageItem } from "./MessageItem";
import type { ChatMessage, ChatRoom } from "./room";
import { isGrouped, useMessageList } from "./useMessageList";
import styles from "./widget.module.css";

export interface MessageListProps {
  room: ChatRoom;
  /** Message ids, oldest first. */
  ids: string[];
  label: string;
  channel: string;
  inThread: boolean;
  pins: ReadonlyMap<string, string>;
  /** Shown above the first message when the whole history is loaded. */
  beginning?: string;
  hasOlder: boolean;
  loadingOlder: boolean;
  loaded: boolean;
  onLoadOlder?: () => void;
  onOpenThread?: (id: string) => void;
  editing: string | null;
  setEditing: (id: string | null) => void;
  /** A message to bring into view (a pin chosen, a link followed). */
  focusId?: string | null;
  version: number;
}

export function MessageList(props: MessageListProps) {
  const { room, ids, label, inThread, pins, beginning, hasOlder, loadingOlder, loaded, onOpenThread, editing, setEditing } = props;
  const { t, locale } = useI18n();
  const list = useMessageList(props);
  const { scroller, virtualizer, active } = list;
  return (
    <div className={styles.listWrap}>
      <div
        ref={scroller}
        className={styles.scroller}
        role="log"
        aria-label={label}
        aria-live="polite"
        data-workspace
        tabIndex={ids.length ? -1 : 0}
        onScroll={list.onScroll}
        onKeyDown={list.onKeyDown}
      >
        <ListTop
          loadingOlder={loadingOlder}
          hasOlder={hasOlder}
          loaded={loaded}
          beginning={beginning}
          empty={ids.length === 0}
          loadOlder={list.loadOlder}
        />
        <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
          {virtualizer.getVirtualItems().map((item) => {
            const message = room.messages.get(ids[item.index]);
            if (!message) return null;
            const previous = item.index > 0 ? room.messages.get(ids[item.index - 1]) : undefined;
            // A new day starts with its heading, drawn in the row so the list measures it with the message.
            const newDay = !previous || differentDays(previous.createdAt * 1000, message.createdAt * 1000);
            return (
              <MessageRow
                key={item.key}
                item={item}
                measure={virtualizer.measureElement}
                room={room}
                message={message}
                isActive={active ? active === message.id : item.index === ids.length - 1}
                setActive={list.setActive}
                day={newDay ? dayText(message.createdAt * 1000, locale) : null}
              >
                <MessageItem
                  room={room}
                  message={message}
                  grouped={!newDay && isGrouped(previous, message)}
                  inThread={inThread}
                  pinned={pins.has(message.id)}
                  editing={editing === message.id}
                  setEditing={setEditing}
                  onOpenThread={onOpenThread}
                />
              </MessageRow>
            );
          })}
        </div>
      </div>
      {!list.atBottom && ids.length > 0 && (
        <button className={`button small ${styles.jump}`} onClick={list.jumpToLatest}>
          ↓ {t("chats.jumpLatest")}
        </button>
      )}
    </div>
  );
}

/** Above the first message: older history loading or to load, the beginning, or why it is empty. */
function ListTop(props: {
  loadingOlder: boolean;
  hasOlder: boolean;
  loaded: boolean;
  beginning?: string;
  empty: boolean;
  loadOlder?: () => void;
}) {
  const { loadingOlder, hasOlder, loaded, beginning, empty, loadOlder } = props;
  const { t } = useI18n();
  return (
    <div className={styles.top}>
      {loadingOlder && <p className="muted small">{t("chats.loadingOlder")}</p>}
      {!loadingOlder && hasOlder && loaded && loadOlder && (
        <button className="button small ghost" onClick={loadOlder}>
          {t("chats.loadOlder")}
        </button>
      )}
      {!hasOlder && loaded && beginning && <p className="muted small">{beginning}</p>}
      {!loaded && (
        <p className="muted small" role="status">
          {t("chats.loadingMessages")}
        </p>
      )}
      {loaded && empty && <p className="muted">{t("chats.noMessages")}</p>}
    </div>
  );
}

/** One drawn row: placed where the list measured it, and the message the keys move to. */
function MessageRow(props: {
  item: VirtualItem;
  measure: (node: Element | null) => void;
  room: ChatRoom;
  message: ChatMessage;
  isActive: boolean;
  setActive: (id: string) => void;
  /** The day's heading when this message is the first of its day. */
  day: string | null;
  children: React.ReactNode;
}) {
  const { item, measure, room, message, isActive, setActive, day, children } = props;
  return (
    <article
      ref={measure}
      data-index={item.index}
      data-id={message.id}
      className={styles.message}
      data-own={message.pubkey === room.me || undefined}
      tabIndex={isActive ? 0 : -1}
      aria-label={message.system ? undefined : room.displayName(message.pubkey)}
      onFocus={(e) => e.target === e.currentTarget && setActive(message.id)}
      style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start}px)` }}
    >
      {day && (
        <div className={styles.day} role="separator" aria-label={day}>
          <span>{day}</span>
        </div>
      )}
      {children}
    </article>
  );
}
