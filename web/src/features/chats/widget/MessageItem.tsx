// One message in a list: its author and time, text or attachments, state, reactions, thread
// link and actions (react, reply in thread, pin, edit, delete).
import { useState } from "react";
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
        <button className="button small primary" onClick={() => save(draft)}>
          {t("chats.save")}
        </button>
        <button className="button small" onClick={cancel}>
          {t("chats.cancel")}
        </button>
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

export function MessageItem({ room, message, grouped, inThread, pinned, editing, setEditing, onOpenThread }: ItemProps) {
  const { toasts } = useStore();
  const { t, locale } = useI18n();
  const [deleting, setDeleting] = useState(false);
  const [picking, setPicking] = useState(false);
  const own = message.pubkey === room.me;
  const fail = (reason: string) => toasts.error(t("chats.actionFailed", { reason }));

  if (message.system) {
    return (
      <p className={styles.system}>
        <MessageText text={message.content} /> <span className="muted small">{timeText(message.createdAt, locale)}</span>
      </p>
    );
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
          <time
            className="muted small"
            dateTime={new Date(message.createdAt * 1000).toISOString()}
            title={fullTime(message.createdAt, locale)}
          >
            {timeText(message.createdAt, locale)}
          </time>
          {pinned && (
            <span className={styles.pinMark}>
              <Icon name="pin" size={12} /> {t("chats.pinned")}
            </span>
          )}
        </div>
      )}
      {message.deleted ? (
        <p className={`${styles.text} muted`}>
          <em>{t("chats.deleted")}</em>
        </p>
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
          <button className="link" onClick={() => void room.resend(message.id)}>
            {t("chats.resend")}
          </button>
          {" · "}
          <button className="link" onClick={() => room.discard(message.id)}>
            {t("chats.discard")}
          </button>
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
          <button
            className="icon-button"
            title={t("chats.react")}
            aria-label={t("chats.react")}
            aria-expanded={picking}
            onClick={() => setPicking((p) => !p)}
          >
            <Icon name="smile" />
          </button>
          {!inThread && onOpenThread && (
            <button
              className="icon-button"
              title={t("chats.replyInThread")}
              aria-label={t("chats.replyInThread")}
              data-key="r"
              onClick={() => onOpenThread(message.id)}
            >
              ↩
            </button>
          )}
          <button
            className="icon-button"
            title={pinned ? t("chats.unpin") : t("chats.pin")}
            aria-label={pinned ? t("chats.unpin") : t("chats.pin")}
            data-key="p"
            onClick={() => void act(() => room.togglePin(message.id), fail)}
          >
            <Icon name="pin" />
          </button>
          {own && (
            <>
              <button
                className="icon-button"
                title={t("chats.edit")}
                aria-label={t("chats.edit")}
                data-key="e"
                onClick={() => setEditing(message.id)}
              >
                ✎
              </button>
              <button className="icon-button" title={t("chats.delete")} aria-label={t("chats.delete")} onClick={() => setDeleting(true)}>
                <Icon name="trash" />
              </button>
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
