// Starting a direct message: the members the chat knows, up to eight of them chosen.
import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { useI18n } from "../../../i18n/i18n";
import { errorText } from "../../../native";
import type { ChatRoom } from "./room";
import styles from "./widget.module.css";
import { useFocusReturn } from "../../../ui/focusReturn";

export function DirectDialog({
  room,
  open,
  close,
  onOpened,
}: {
  room: ChatRoom;
  open: boolean;
  close: () => void;
  onOpened: (id: string) => void;
}) {
  const { t } = useI18n();
  const [chosen, setChosen] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const known = new Set<string>();
  for (const c of room.channels.values()) for (const k of [...c.members, ...(c.meta?.participants ?? [])]) if (k !== room.me) known.add(k);
  const members = [...known].sort((a, b) => room.displayName(a).localeCompare(room.displayName(b)));
  const start = async () => {
    setBusy(true);
    setFailure(null);
    try {
      const id = await room.openDirect(chosen);
      setChosen([]);
      close();
      onOpened(id);
    } catch (error) {
      setFailure(t("chats.direct.failed", { reason: errorText(error) }));
    } finally {
      setBusy(false);
    }
  };
  const focusBack = useFocusReturn(open);
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog small" aria-describedby={undefined} onCloseAutoFocus={focusBack}>
          <div className="dialog-head">
            <Dialog.Title>{t("chats.direct.title")}</Dialog.Title>
            <Dialog.Close className="icon-button" aria-label={t("chats.cancel")}>
              ×
            </Dialog.Close>
          </div>
          {members.length === 0 ? (
            <p className="muted">{t("chats.direct.noMembers")}</p>
          ) : (
            <fieldset className={styles.pickMembers}>
              <legend className="muted small">{t("chats.direct.pick")}</legend>
              {members.map((k) => (
                <label key={k}>
                  <input
                    type="checkbox"
                    checked={chosen.includes(k)}
                    disabled={!chosen.includes(k) && chosen.length >= 8}
                    onChange={(e) => setChosen((c) => (e.target.checked ? [...c, k] : c.filter((x) => x !== k)))}
                  />
                  {room.displayName(k)}
                </label>
              ))}
            </fieldset>
          )}
          {failure && (
            <p className={styles.errorText} role="alert">
              {failure}
            </p>
          )}
          <div className="dialog-actions">
            <button className="button" onClick={close}>
              {t("chats.cancel")}
            </button>
            <button className="button primary" disabled={busy || chosen.length === 0} onClick={() => void start()}>
              {t("chats.direct.open")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
