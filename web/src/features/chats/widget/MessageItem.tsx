// One message in a list: its author and time, text or attachments, state, reactions, thread
// link and actions (react, reply in thread, pin, edit, delete).
import { useState } from "react";
import { useI18n } from "../../../i18n/i18n";
import { TimeText } from "../../../ui/TimeText";
import { Attachments } from "./Attachments";
import { MessageText } from "./MessageText";
import type { ChatMessage, ChatRoom } from "./room";
import { Confirm } from "../../../ui/Confirm";
import styles from "./widget.module.css";
import { Icon } from "../ui/icons";
import { useMessageItem, type MessageItemActions } from "./useMessageItem";

export const REACTIONS = ["👍", "❤️", "😂", "🎉", "😮", "👀", "✅"];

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
  const { t } = useI18n();
  const item = useMessageItem(room, message, setEditing);

  if (message.system) {
    return (
      <p className={styles.system}>
        <MessageText text={message.content} /> <TimeText className="muted small" when={message.createdAt * 1000} />
      </p>
    );
  }
  return (
    <div className={styles.messageBody} data-grouped={grouped || undefined}>
      {!grouped && <MessageHead room={room} message={message} pinned={pinned} />}
      <MessageContent room={room} message={message} editing={editing} save={item.save} cancel={() => setEditing(null)} />
      <SendState room={room} message={message} />
      <Reactions room={room} message={message} react={item.react} />
      {!inThread && message.replies.length > 0 && onOpenThread && (
        <button className={`link small ${styles.threadLink}`} onClick={() => onOpenThread(message.id)}>
          {t("chats.replies", { n: message.replies.length })}
        </button>
      )}
      {!message.deleted && message.state === "sent" && !editing && (
        <MessageActions
          room={room}
          message={message}
          item={item}
          pinned={pinned}
          onOpenThread={inThread ? undefined : onOpenThread}
          setEditing={setEditing}
        />
      )}
      {item.picking && <ReactionPicker pick={item.pick} />}
      <Confirm
        open={item.deleting}
        onOpenChange={item.setDeleting}
        title={t("chats.delete.title")}
        body={t("chats.delete.body")}
        cancel={t("chats.cancel")}
        confirm={t("chats.delete")}
        danger
        onConfirm={item.remove}
      />
    </div>
  );
}

/**
 * The author line: who, when and whether the message is pinned.
 */
function MessageHead({ room, message, pinned }: { room: ChatRoom; message: ChatMessage; pinned: boolean }) {
  const { t } = useI18n();
  return (
    <div className={styles.messageHead}>
      <span className={styles.author}>{room.displayName(message.pubkey)}</span>
      <TimeText className="muted small" when={message.createdAt * 1000} />
      {pinned && (
        <span className={styles.pinMark}>
          <Icon name="pin" size={12} /> {t("chats.pinned")}
        </span>
      )}
    </div>
  );
}

/** The text and attachments, the edit box in their place while editing, or that it was deleted. */
function MessageContent(props: {
  room: ChatRoom;
  message: ChatMessage;
  editing: boolean;
  save: (text: string) => void;
  cancel: () => void;
}) {
  const { room, message, editing, save, cancel } = props;
  const { t } = useI18n();
  if (message.deleted) {
    return (
      <p className={`${styles.text} muted`}>
        <em>{t("chats.deleted")}</em>
      </p>
    );
  }
  if (editing) return <EditBox initial={message.content} save={save} cancel={cancel} />;
  return (
    <>
      {message.content && (
        <p className={styles.text}>
          <MessageText text={message.content} />
          {message.edited && <span className="muted small"> {t("chats.edited")}</span>}
        </p>
      )}
      <Attachments room={room} attachments={message.attachments} />
    </>
  );
}

/** An own message on its way, or not sent with the ways out. */
function SendState({ room, message }: { room: ChatRoom; message: ChatMessage }) {
  const { t } = useI18n();
  return (
    <>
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
    </>
  );
}

/** The reactions given, each a button that adds or takes back the member's own. */
function Reactions({ room, message, react }: { room: ChatRoom; message: ChatMessage; react: (emoji: string) => void }) {
  const { t } = useI18n();
  const reactions = [...message.reactions].filter(([, who]) => who.size > 0);
  if (reactions.length === 0) return null;
  return (
    <div className={styles.reactions}>
      {reactions.map(([emoji, who]) => (
        <button
          key={emoji}
          className={styles.reaction}
          aria-pressed={who.has(room.me)}
          title={t("chats.reactedBy", { emoji, names: [...who.keys()].map((k) => room.displayName(k)).join(", ") })}
          onClick={() => react(emoji)}
        >
          {emoji} {who.size}
        </button>
      ))}
    </div>
  );
}

/** The message's toolbar: react, reply in thread (outside a thread), pin, and edit and delete for its author. */
function MessageActions(props: {
  room: ChatRoom;
  message: ChatMessage;
  item: MessageItemActions;
  pinned: boolean;
  onOpenThread?: (id: string) => void;
  setEditing: (id: string | null) => void;
}) {
  const { room, message, item, pinned, onOpenThread, setEditing } = props;
  const { t } = useI18n();
  return (
    <div className={styles.actions} role="toolbar" aria-label={room.displayName(message.pubkey)}>
      <ActionButton label={t("chats.react")} expanded={item.picking} onClick={item.togglePicker}>
        <Icon name="smile" />
      </ActionButton>
      {onOpenThread && (
        <ActionButton label={t("chats.replyInThread")} shortcut="r" onClick={() => onOpenThread(message.id)}>
          ↩
        </ActionButton>
      )}
      <ActionButton label={pinned ? t("chats.unpin") : t("chats.pin")} shortcut="p" onClick={item.togglePin}>
        <Icon name="pin" />
      </ActionButton>
      {item.own && (
        <>
          <ActionButton label={t("chats.edit")} shortcut="e" onClick={() => setEditing(message.id)}>
            ✎
          </ActionButton>
          <ActionButton label={t("chats.delete")} onClick={() => item.setDeleting(true)}>
            <Icon name="trash" />
          </ActionButton>
        </>
      )}
    </div>
  );
}

/** One of a message's actions: an icon button named by its label, and the key that presses it on the focused message. */
function ActionButton(props: { label: string; expanded?: boolean; shortcut?: string; onClick: () => void; children: React.ReactNode }) {
  const { label, expanded, shortcut, onClick, children } = props;
  return (
    <button className="icon-button" title={label} aria-label={label} aria-expanded={expanded} data-key={shortcut} onClick={onClick}>
      {children}
    </button>
  );
}

/** The reactions to choose from. */
function ReactionPicker({ pick }: { pick: (emoji: string) => void }) {
  const { t } = useI18n();
  return (
    <div className={styles.picker} role="group" aria-label={t("chats.react")}>
      {REACTIONS.map((emoji) => (
        <button key={emoji} className="icon-button" aria-label={t("chats.reactWith", { emoji })} onClick={() => pick(emoji)}>
          {emoji}
        </button>
      ))}
    </div>
  );
}
