// The box the person writes in: Enter sends, Shift+Enter starts a new line; what is typed and
// not sent is kept as the conversation's draft.
import { useRef, useState, type ReactNode } from "react";
import { useI18n } from "../../i18n/i18n";
import styles from "./chat.module.css";

export interface ComposerProps {
  initial: string;
  onDraft(text: string): void;
  /** Answers whether the text was taken (the box then empties). */
  onSend(text: string): boolean | Promise<boolean>;
  disabled?: boolean;
  autoFocus?: boolean;
  /** Buttons shown before Send (Stop, Add to this answer). */
  extra?: (text: string, clear: () => void) => ReactNode;
  label?: string;
}

const MIN_ROWS = 2;
const MAX_ROWS = 8;

export function Composer({ initial, onDraft, onSend, disabled = false, autoFocus = false, extra, label }: ComposerProps) {
  const { t } = useI18n();
  const [text, setText] = useState(initial);
  // What the box holds now, for a send that ends after the person typed on.
  const latest = useRef(text);
  const change = (value: string) => {
    latest.current = value;
    setText(value);
    onDraft(value);
  };
  const clear = () => change("");
  const send = async () => {
    if (disabled || !text.trim()) return;
    const sent = text;
    // A text that was taken is no longer the draft, here or where it is kept for the next time
    // the box opens; one that was not stays in both, to send again.
    if ((await onSend(sent)) && latest.current === sent) clear();
  };
  const rows = Math.min(MAX_ROWS, Math.max(MIN_ROWS, text.split("\n").length));
  return (
    <div className={styles.composer}>
      <textarea
        className={styles.input}
        aria-label={label ?? t("chat.placeholder")}
        placeholder={t("chat.placeholder")}
        value={text}
        rows={rows}
        disabled={disabled}
        // The conversation's box takes the keys when it opens, as a chat window does.
        autoFocus={autoFocus}
        onChange={(e) => change(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            void send();
          }
        }}
      />
      <div className={styles.composerFoot}>
        <span className={styles.hint}>{t("chat.sendHint")}</span>
        {/* eslint-disable-next-line react-hooks/refs -- the extra buttons call clear when clicked, never while drawn */}
        {extra?.(text, clear)}
        <button className="button primary small" disabled={disabled || !text.trim()} onClick={() => void send()}>
          {t("chat.send")}
        </button>
      </div>
    </div>
  );
}
