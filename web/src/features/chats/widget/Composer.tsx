// Writing a message: the text (Enter sends, Shift+Enter breaks the line, Up edits the last own
// message), attachments staged and uploaded as they are added, and the typing signal.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useChats } from "../context";
import { useI18n } from "../../../i18n/i18n";
import { errorText } from "../../../native";
import { uploadFile } from "../media/blossom";
import { mediaErrorText } from "../media/errors";
import type { MediaLimits } from "../media/limits";
import { canvasRedraw } from "../media/redraw";
import { AttachmentStaging } from "../media/staging";
import { EventRuleError } from "../events/build";
import { mediaAccess } from "./Attachments";
import type { ChatRoom } from "./room";
import type { ChatCommand } from "../session/memberClient";
import { StagedChip } from "./StagedChip";
import styles from "./widget.module.css";
import { Icon } from "../ui/icons";

export interface ComposerProps {
  room: ChatRoom;
  channel: string;
  placeholder: string;
  limits: MediaLimits;
  replyTo?: { id: string; root: string };
  /** Up in an empty field: edit the member's last message. */
  onEditLast?: () => void;
  /** The chat's commands, offered when the text starts with "/". */
  commands?: () => Promise<ChatCommand[]>;
  autoFocus?: boolean;
}

/** Commands whose name starts with what follows the "/" of a text that is only that word. */
export function matchingCommands(text: string, commands: ChatCommand[]): ChatCommand[] {
  const m = /^\/([\w.-]*)$/.exec(text);
  return m ? commands.filter((c) => c.name.toLowerCase().startsWith(m[1].toLowerCase())).slice(0, 8) : [];
}

export function Composer({ room, channel, placeholder, limits, replyTo, onEditLast, autoFocus, commands }: ComposerProps) {
  const { chats, toasts, clock } = useChats();
  const { t, locale } = useI18n();
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const staging = useMemo(() => new AttachmentStaging({
    limits,
    clock,
    upload: (file, options) => uploadFile(file, { ...mediaAccess(room, chats.mediaFetch), clock }, { ...options, redraw: canvasRedraw }),
  }), [limits, room, chats, clock]);
  useEffect(() => () => staging.clear(), [staging]);
  const staged = useSyncExternalStore(staging.subscribe, staging.get, staging.get);
  const [known, setKnown] = useState<ChatCommand[]>([]);
  const [pick, setPick] = useState(0);
  const [menuClosed, setMenuClosed] = useState(false);
  const offered = menuClosed ? [] : matchingCommands(text, known);
  const choose = (c: ChatCommand) => {
    setText(`/${c.name} `);
    setPick(0);
    field.current?.focus();
  };
  useEffect(() => {
    if (autoFocus) field.current?.focus();
  }, [autoFocus, channel]);

  const addFiles = (files: Iterable<File>) => {
    for (const refused of staging.add(files)) {
      const message = mediaErrorText(refused, limits, locale);
      if (message) toasts.error(message);
    }
  };

  const canSend = !sending && staging.canSend && (text.trim() !== "" || staged.length > 0);
  const send = async () => {
    if (!canSend) return;
    setSending(true);
    try {
      await room.send({
        channelId: channel,
        content: text,
        attachments: staging.attachments(),
        ...(replyTo && { replyTo }),
      });
      setText("");
      staging.clear();
    } catch (error) {
      toasts.error(t("chats.messageFailed", { reason: error instanceof EventRuleError ? error.code : errorText(error) }));
    } finally {
      setSending(false);
      field.current?.focus();
    }
  };

  return (
    <div
      className={styles.composer}
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        if (e.dataTransfer.files.length) addFiles(e.dataTransfer.files);
      }}
    >
      {staged.length > 0 && (
        <ul className={styles.stagedList}>
          {staged.map((item) => <StagedChip key={item.id} item={item} staging={staging} limits={limits} />)}
        </ul>
      )}
      {offered.length > 0 && (
        <ul className={styles.commands} role="listbox" id={`${channel}-commands`} aria-label={t("chats.commands")}>
          {offered.map((c, i) => (
            <li
              key={c.name}
              id={`${channel}-command-${i}`}
              role="option"
              aria-selected={i === pick}
              onMouseDown={(e) => {
                e.preventDefault();
                choose(c);
              }}
            >
              <strong>/{c.name}</strong> <span className="muted small">{c.description}</span>
            </li>
          ))}
        </ul>
      )}
      <div className={styles.composeRow}>
        <button className="icon-button" aria-label={t("chats.attach")} title={t("chats.attach")} onClick={() => picker.current?.click()}>
          <Icon name="clip" />
        </button>
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          accept={limits.acceptedTypes.join(",")}
          onChange={(e) => {
            if (e.target.files) addFiles([...e.target.files]);
            e.target.value = "";
          }}
        />
        <textarea
          ref={field}
          className={styles.field}
          rows={1}
          value={text}
          placeholder={placeholder}
          aria-label={placeholder}
          onChange={(e) => {
            setText(e.target.value);
            setMenuClosed(false);
            setPick(0);
            if (e.target.value) room.typing(channel);
            if (e.target.value === "/" && commands && known.length === 0) {
              commands().then(setKnown, () => setKnown([]));
            }
          }}
          onPaste={(e) => {
            if (e.clipboardData.files.length) {
              e.preventDefault();
              addFiles(e.clipboardData.files);
            }
          }}
          role={offered.length ? "combobox" : undefined}
          aria-expanded={offered.length ? true : undefined}
          aria-controls={offered.length ? `${channel}-commands` : undefined}
          aria-activedescendant={offered.length ? `${channel}-command-${pick}` : undefined}
          onKeyDown={(e) => {
            if (offered.length && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
              e.preventDefault();
              setPick((p) => (p + (e.key === "ArrowDown" ? 1 : offered.length - 1)) % offered.length);
            } else if (offered.length && (e.key === "Tab" || (e.key === "Enter" && !e.shiftKey))) {
              e.preventDefault();
              choose(offered[pick] ?? offered[0]);
            } else if (offered.length && e.key === "Escape") {
              e.preventDefault();
              setMenuClosed(true);
            } else if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send();
            } else if (e.key === "ArrowUp" && text === "" && onEditLast) {
              e.preventDefault();
              onEditLast();
            }
          }}
        />
        <button className="button primary small" disabled={!canSend} onClick={() => void send()}>{t("chats.send")}</button>
      </div>
    </div>
  );
}
