// A channel's messages (or a thread's), drawn only where the eye is: long histories stay fast.
// The newest message is at the bottom and the list follows it while the person is there;
// scrolling to the top loads older history. Up and Down move between messages; each message's
// actions are its own buttons (and keys on the focused message: R reply, E edit, P pin).
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useStore } from "../../../services/services";
import { useI18n } from "../../../i18n/i18n";
import { errorText } from "../../../native";
import { Attachments } from "./Attachments";
import { MessageText } from "./MessageText";
import type { ChatMessage, ChatRoom } from "./room";
import { Confirm } from "../../../ui/Confirm";
import styles from "./widget.module.css";
import { Icon } from "../ui/icons";

export const REACTIONS = ["👍", "❤️", "😂", "🎉", "😮", "👀", "✅"];
const GROUP_SECONDS = 5 * 60;

function timeText(seconds: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(new Date(seconds * 1000));
}
function fullTime(seconds: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short", hourCycle: "h23" }).format(new Date(seconds * 1000));
}

async function act(run: () => Promise<boolean>, fail: (reason: string) => void): Promise<void> {
  try {
    if (!(await run())) fail("not accepted");
  } catch (error) {
    fail(errorText(error));
  }
}

function EditBox({ initial, save, cancel }: { initial: string; save: (text: string) => void; cancel: () => void }) {
  const { t } = useI18n();
  const [draft, setDraft] = useState(initial);
  return (
    <div className={styles.editBox}>
      <textarea
        className={styles.field}
        value={draft}
        autoFocus
        aria-label={t("chats.editing")}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            save(draft);
          } else if (e.key === "Escape") {
            e.preventDefault();
            cancel();
          }
        }}
      />
      <div className="row">
        <button className="button small primary" onClick={() => save(draft)}>{t("chats.save")}</button>
        <button className="button small" onClick={cancel}>{t("chats.cancel")}</button>
      </div>
    </div>
  );
}

interface ItemProps {
  room: ChatRoom;
  message: ChatMessage;
  grouped: boolean;
  inThread: boolean;
  pinned: boolean;
  editing: boolean;
  setEditing: (id: string | null) => void;
  onOpenThread?: (id: string) => void;
}

function MessageItem({ room, message, grouped, inThread, pinned, editing, setEditing, onOpenThread }: ItemProps) {
  const { toasts } = useStore();
  const { t, locale } = useI18n();
  const [deleting, setDeleting] = useState(false);
  const [picking, setPicking] = useState(false);
  const own = message.pubkey === room.me;
  const fail = (reason: string) => toasts.error(t("chats.actionFailed", { reason }));

  if (message.system) {
    return <p className={styles.system}><MessageText text={message.content} /> <span className="muted small">{timeText(message.createdAt, locale)}</span></p>;
  }
  const save = (draft: string) => {
    setEditing(null);
    if (draft.trim() && draft !== message.content) void act(() => room.edit(message.id, draft), fail);
  };
  const reactions = [...message.reactions].filter(([, who]) => who.size > 0);
  return (
    <div className={styles.messageBody} data-grouped={grouped || undefined}>
      {!grouped && (
        <div className={styles.messageHead}>
          <span className={styles.author}>{room.displayName(message.pubkey)}</span>
          <time className="muted small" dateTime={new Date(message.createdAt * 1000).toISOString()} title={fullTime(message.createdAt, locale)}>
            {timeText(message.createdAt, locale)}
          </time>
          {pinned && <span className={styles.pinMark}><Icon name="pin" size={12} /> {t("chats.pinned")}</span>}
        </div>
      )}
      {message.deleted ? (
        <p className={`${styles.text} muted`}><em>{t("chats.deleted")}</em></p>
      ) : editing ? (
        <EditBox initial={message.content} save={save} cancel={() => setEditing(null)} />
      ) : (
        <>
          {message.content && (
            <p className={styles.text}>
              <MessageText text={message.content} />
              {message.edited && <span className="muted small"> {t("chats.edited")}</span>}
            </p>
          )}
          <Attachments room={room} attachments={message.attachments} />
        </>
      )}
      {message.state === "sending" && <p className="muted small">{t("chats.sending")}</p>}
      {message.state === "failed" && (
        <p className={`small ${styles.errorText}`} role="alert">
          {t("chats.notSent", { reason: message.failure ?? "" })}{" "}
          <button className="link" onClick={() => void room.resend(message.id)}>{t("chats.resend")}</button>{" · "}
          <button className="link" onClick={() => room.discard(message.id)}>{t("chats.discard")}</button>
        </p>
      )}
      {reactions.length > 0 && (
        <div className={styles.reactions}>
          {reactions.map(([emoji, who]) => (
            <button
              key={emoji}
              className={styles.reaction}
              aria-pressed={who.has(room.me)}
              title={t("chats.reactedBy", { emoji, names: [...who.keys()].map((k) => room.displayName(k)).join(", ") })}
              onClick={() => void act(() => room.toggleReaction(message.id, emoji), fail)}
            >
              {emoji} {who.size}
            </button>
          ))}
        </div>
      )}
      {!inThread && message.replies.length > 0 && onOpenThread && (
        <button className={`link small ${styles.threadLink}`} onClick={() => onOpenThread(message.id)}>
          {t("chats.replies", { n: message.replies.length })}
        </button>
      )}
      {!message.deleted && message.state === "sent" && !editing && (
        <div className={styles.actions} role="toolbar" aria-label={room.displayName(message.pubkey)}>
          <button className="icon-button" title={t("chats.react")} aria-label={t("chats.react")} aria-expanded={picking} onClick={() => setPicking((p) => !p)}><Icon name="smile" /></button>
          {!inThread && onOpenThread && (
            <button className="icon-button" title={t("chats.replyInThread")} aria-label={t("chats.replyInThread")} data-key="r" onClick={() => onOpenThread(message.id)}>↩</button>
          )}
          <button className="icon-button" title={pinned ? t("chats.unpin") : t("chats.pin")} aria-label={pinned ? t("chats.unpin") : t("chats.pin")} data-key="p" onClick={() => void act(() => room.togglePin(message.id), fail)}><Icon name="pin" /></button>
          {own && (
            <>
              <button className="icon-button" title={t("chats.edit")} aria-label={t("chats.edit")} data-key="e" onClick={() => setEditing(message.id)}>✎</button>
              <button className="icon-button" title={t("chats.delete")} aria-label={t("chats.delete")} onClick={() => setDeleting(true)}><Icon name="trash" /></button>
            </>
          )}
        </div>
      )}
      {picking && (
        <div className={styles.picker} role="group" aria-label={t("chats.react")}>
          {REACTIONS.map((emoji) => (
            <button
              key={emoji}
              className="icon-button"
              aria-label={t("chats.reactWith", { emoji })}
              onClick={() => {
                setPicking(false);
                void act(() => room.toggleReaction(message.id, emoji), fail);
              }}
            >
              {emoji}
            </button>
          ))}
        </div>
      )}
      <Confirm
        open={deleting}
        onOpenChange={setDeleting}
        title={t("chats.delete.title")}
        body={t("chats.delete.body")}
        cancel={t("chats.cancel")}
        confirm={t("chats.delete")}
        danger
        onConfirm={() => void act(() => room.remove(message.id), fail)}
      />
    </div>
  );
}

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
  const { room, ids, label, inThread, pins, beginning, hasOlder, loadingOlder, loaded, onLoadOlder, onOpenThread, editing, setEditing, focusId, version } = props;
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
            <button className="button small ghost" onClick={() => { anchor.current = ids[0] ?? null; onLoadOlder(); }}>{t("chats.loadOlder")}</button>
          )}
          {!hasOlder && loaded && beginning && <p className="muted small">{beginning}</p>}
          {!loaded && <p className="muted small" role="status">{t("chats.loadingMessages")}</p>}
          {loaded && ids.length === 0 && <p className="muted">{t("chats.noMessages")}</p>}
        </div>
        <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
          {items.map((item) => {
            const message = room.messages.get(ids[item.index]);
            if (!message) return null;
            const previous = item.index > 0 ? room.messages.get(ids[item.index - 1]) : undefined;
            const grouped = Boolean(previous && !previous.system && !message.system && previous.pubkey === message.pubkey &&
              message.createdAt - previous.createdAt < GROUP_SECONDS && !previous.deleted);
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
        <button className={`button small ${styles.jump}`} onClick={() => { setAtBottom(true); virtualizer.scrollToIndex(ids.length - 1, { align: "end" }); }}>
          ↓ {t("chats.jumpLatest")}
        </button>
      )}
    </div>
  );
}
