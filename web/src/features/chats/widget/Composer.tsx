// Writing a message: the text (Enter sends, Shift+Enter breaks the line, Up edits the last own
// message), attachments staged and uploaded as they are added, and the typing signal.
import { useRef } from "react";
import { useI18n } from "../../../i18n/i18n";
import type { MediaLimits } from "../media/limits";
import type { ChatRoom } from "./room";
import type { ChatCommand } from "../session/memberClient";
import { StagedChip } from "./StagedChip";
import { useComposer } from "./useComposer";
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

export function Composer({ room, channel, placeholder, limits, replyTo, onEditLast, autoFocus, commands }: ComposerProps) {
  const { t } = useI18n();
  const { text, edit, field, staging, staged, offered, pick, setPick, choose, closeMenu, addFiles, canSend, send } = useComposer({
    room,
    channel,
    limits,
    replyTo,
    commands,
    autoFocus,
  });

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
          {staged.map((item) => (
            <StagedChip key={item.id} item={item} staging={staging} limits={limits} />
          ))}
        </ul>
      )}
      {offered.length > 0 && <CommandMenu channel={channel} offered={offered} pick={pick} choose={choose} />}
      <div className={styles.composeRow}>
        <AttachButton limits={limits} addFiles={addFiles} />
        <textarea
          ref={field}
          className={styles.field}
          rows={1}
          value={text}
          placeholder={placeholder}
          aria-label={placeholder}
          onChange={(e) => edit(e.target.value)}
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
              closeMenu();
            } else if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send();
            } else if (e.key === "ArrowUp" && text === "" && onEditLast) {
              e.preventDefault();
              onEditLast();
            }
          }}
        />
        <button className="button primary small" disabled={!canSend} onClick={() => void send()}>
          {t("chats.send")}
        </button>
      </div>
    </div>
  );
}

/** The chat's commands that match what follows the "/", the picked one marked; a click chooses. */
function CommandMenu(props: { channel: string; offered: ChatCommand[]; pick: number; choose: (command: ChatCommand) => void }) {
  const { channel, offered, pick, choose } = props;
  const { t } = useI18n();
  return (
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
  );
}

/** Attach: a button that opens the file chooser, limited to the types the chat accepts. */
function AttachButton({ limits, addFiles }: { limits: MediaLimits; addFiles: (files: Iterable<File>) => void }) {
  const { t } = useI18n();
  const picker = useRef<HTMLInputElement>(null);
  return (
    <>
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
    </>
  );
}
