// A channel's messages (or a thread's), drawn only where the eye is: long histories stay fast.
// The newest message is at the bottom and the list follows it while the person is there;
// scrolling to the top loads older history. Up and Down move between messages; each message's
// actions are its own buttons (and keys on the focused message: R reply, E edit, P pin).
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useI18n } from "../../../i18n/i18n";
import { MessageItem } from "./MessageItem";
import type { ChatRoom } from "./room";
import styles from "./widget.module.css";

const GROUP_SECONDS = 5 * 60;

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
  const {
    room,
    ids,
    label,
    inThread,
    pins,
    beginning,
    hasOlder,
    loadingOlder,
    loaded,
    onLoadOlder,
    onOpenThread,
    editing,
    setEditing,
    focusId,
    version,
  } = props;
  const { t } = useI18n();
  const scroller = useRef<HTMLDivElement>(null);
  const [atBottom, setAtBottom] = useState(true);
  const [active, setActive] = useState<string | null>(null);
  const anchor = useRef<string | null>(null);
  const virtualizer = useVirtualizer({
    count: ids.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 56,
    overscan: 6,
    getItemKey: (index) => ids[index],
  });

  // Older messages came in above: keep the one that was on top where it was.
  useLayoutEffect(() => {
    if (!anchor.current) return;
    const at = ids.indexOf(anchor.current);
    anchor.current = null;
    if (at > 0) virtualizer.scrollToIndex(at, { align: "start" });
  }, [ids, virtualizer]);

  // The list follows the newest message while the person is at the bottom.
  const last = ids[ids.length - 1];
  useLayoutEffect(() => {
    if (atBottom && ids.length > 0) virtualizer.scrollToIndex(ids.length - 1, { align: "end" });
  }, [last, atBottom, ids.length, virtualizer, version]);

  useEffect(() => {
    if (!focusId) return;
    const at = ids.indexOf(focusId);
    if (at >= 0) {
      virtualizer.scrollToIndex(at, { align: "center" });
      setActive(focusId);
    }
  }, [focusId, ids, virtualizer]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const bottom = el.scrollHeight - el.scrollTop - el.clientHeight < 48;
    if (bottom !== atBottom) setAtBottom(bottom);
    if (el.scrollTop < 160 && hasOlder && loaded && !loadingOlder && onLoadOlder) {
      anchor.current = ids[0] ?? null;
      onLoadOlder();
    }
  };

  const move = (by: number) => {
    if (ids.length === 0) return;
    const at = active ? ids.indexOf(active) : -1;
    const next = Math.max(0, Math.min(ids.length - 1, at < 0 ? ids.length - 1 : at + by));
    setActive(ids[next]);
    virtualizer.scrollToIndex(next, { align: "auto" });
    requestAnimationFrame(() => scroller.current?.querySelector<HTMLElement>(`[data-id="${ids[next]}"]`)?.focus());
  };

  const items = virtualizer.getVirtualItems();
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
        onScroll={onScroll}
        onKeyDown={(e) => {
          const target = e.target as HTMLElement;
          if (target.closest("textarea, input")) return;
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            move(e.key === "ArrowDown" ? 1 : -1);
          } else if (e.key === "End") {
            e.preventDefault();
            move(ids.length);
          } else if (e.key === "Home") {
            e.preventDefault();
            move(-ids.length);
          } else if (["r", "e", "p"].includes(e.key) && target.dataset.id) {
            target.querySelector<HTMLElement>(`[data-key="${e.key}"]`)?.click();
          }
        }}
      >
        <div className={styles.top}>
          {loadingOlder && <p className="muted small">{t("chats.loadingOlder")}</p>}
          {!loadingOlder && hasOlder && loaded && onLoadOlder && (
            <button
              className="button small ghost"
              onClick={() => {
                anchor.current = ids[0] ?? null;
                onLoadOlder();
              }}
            >
              {t("chats.loadOlder")}
            </button>
          )}
          {!hasOlder && loaded && beginning && <p className="muted small">{beginning}</p>}
          {!loaded && (
            <p className="muted small" role="status">
              {t("chats.loadingMessages")}
            </p>
          )}
          {loaded && ids.length === 0 && <p className="muted">{t("chats.noMessages")}</p>}
        </div>
        <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
          {items.map((item) => {
            const message = room.messages.get(ids[item.index]);
            if (!message) return null;
            const previous = item.index > 0 ? room.messages.get(ids[item.index - 1]) : undefined;
            const grouped = Boolean(
              previous &&
              !previous.system &&
              !message.system &&
              previous.pubkey === message.pubkey &&
              message.createdAt - previous.createdAt < GROUP_SECONDS &&
              !previous.deleted,
            );
            const isActive = active ? active === message.id : item.index === ids.length - 1;
            return (
              <article
                key={item.key}
                ref={virtualizer.measureElement}
                data-index={item.index}
                data-id={message.id}
                className={styles.message}
                data-own={message.pubkey === room.me || undefined}
                tabIndex={isActive ? 0 : -1}
                aria-label={message.system ? undefined : room.displayName(message.pubkey)}
                onFocus={(e) => e.target === e.currentTarget && setActive(message.id)}
                style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start}px)` }}
              >
                <MessageItem
                  room={room}
                  message={message}
                  grouped={grouped}
                  inThread={inThread}
                  pinned={pins.has(message.id)}
                  editing={editing === message.id}
                  setEditing={setEditing}
                  onOpenThread={onOpenThread}
                />
              </article>
            );
          })}
        </div>
      </div>
      {!atBottom && ids.length > 0 && (
        <button
          className={`button small ${styles.jump}`}
          onClick={() => {
            setAtBottom(true);
            virtualizer.scrollToIndex(ids.length - 1, { align: "end" });
          }}
        >
          ↓ {t("chats.jumpLatest")}
        </button>
      )}
    </div>
  );
}
