// The chats' sheets: "Add a chat" (the organization's published chat spaces, or a pasted link)
// and "Chat settings" (how many chats stay connected; which are loaded and how they notify).
import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { useChats } from "../context";
import { useI18n } from "../../../i18n/i18n";
import { failureKey } from "../../../session/failure";
import { useStoreState } from "../../../lib/store";
import { Spinner } from "../../../ui/Spinner";
import type { NotifyLevel } from "../session/chatList";
import styles from "./chats.module.css";
import { useAddChat, type AddChatState, type Spaces } from "./useAddChat";
import { useFocusReturn } from "../../../ui/focusReturn";

function AddChat({ close }: { close: () => void }) {
  const { t } = useI18n();
  const add = useAddChat(close);
  return (
    <>
      {add.signedIn && <OrgSpaces spaces={add.spaces} busy={add.busy} added={add.added} add={add.add} />}
      <LinkForm busy={add.busy} add={add.add} />
      {add.failure && (
        <div className={styles.failure} role="alert">
          <strong>{t("chats.addSheet.failed")}</strong> {add.failure}
        </div>
      )}
      <div className="dialog-actions">
        <button className="button" onClick={close}>
          {t("chats.cancel")}
        </button>
      </div>
    </>
  );
}

/** The organization's published chat spaces, each added with a click (or marked as added). */
function OrgSpaces(props: { spaces: Spaces; busy: string | null; added: (host: string) => boolean; add: AddChatState["add"] }) {
  const { spaces, busy, added, add } = props;
  const { t } = useI18n();
  return (
    <section className={styles.sheetSection} aria-labelledby="chats-add-org">
      <h3 id="chats-add-org">{t("chats.addSheet.org")}</h3>
      {spaces.state === "loading" && (
        <p className={styles.waitLine} role="status">
          <Spinner /> {t("chats.addSheet.looking")}
        </p>
      )}
      {spaces.state === "failed" && <p className="muted">{t("chats.addSheet.spacesFailed", { reason: t(failureKey(spaces.kind)) })}</p>}
      {spaces.state === "ready" && spaces.spaces.length === 0 && <p className="muted">{t("chats.addSheet.none")}</p>}
      {spaces.state === "ready" && spaces.spaces.length > 0 && (
        <ul className={styles.spaceList}>
          {spaces.spaces.map((space) => (
            <li key={space.url}>
              <span className={styles.spaceText}>
                <strong>{space.name}</strong>
                <span className="muted small">{space.url}</span>
              </span>
              {added(space.host) ? (
                <span className="muted small">{t("chats.addSheet.added")}</span>
              ) : (
                <button className="button small" disabled={busy !== null} onClick={() => void add(space.url, space.url)}>
                  {busy === space.url ? t("chats.addSheet.adding") : t("chats.addSheet.add")}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <p className="muted small">{t("chats.addSheet.seatNote")}</p>
    </section>
  );
}

/** A chat's link pasted or typed, added on Enter. */
function LinkForm({ busy, add }: { busy: string | null; add: AddChatState["add"] }) {
  const { t } = useI18n();
  const [link, setLink] = useState("");
  return (
    <form
      className={styles.sheetSection}
      onSubmit={(e) => {
        e.preventDefault();
        if (link.trim()) void add(link.trim(), "link");
      }}
    >
      <label htmlFor="chats-add-link">
        <h3>{t("chats.addSheet.link")}</h3>
      </label>
      <div className={styles.linkRow}>
        <input
          id="chats-add-link"
          className={styles.input}
          value={link}
          autoFocus
          placeholder={t("chats.addSheet.placeholder")}
          onChange={(e) => setLink(e.target.value)}
          aria-describedby="chats-add-note"
        />
        <button className="button primary" type="submit" disabled={!link.trim() || busy !== null}>
          {busy === "link" ? t("chats.addSheet.adding") : t("chats.addSheet.add")}
        </button>
      </div>
      <p id="chats-add-note" className="muted small">
        {t("chats.addSheet.linkNote")}
      </p>
    </form>
  );
}

function Settings({ close }: { close: () => void }) {
  const { chats } = useChats();
  const { t } = useI18n();
  const { apps, keepAlive } = useStoreState(chats.list);
  return (
    <>
      <p className={styles.keepRow}>
        <label htmlFor="chats-keep">{t("chats.settings.keep")}</label>
        <input
          id="chats-keep"
          className={styles.number}
          type="number"
          min={1}
          max={20}
          value={keepAlive}
          onChange={(e) => e.target.value !== "" && chats.list.setKeepAlive(Number(e.target.value))}
        />
        <span className="muted">{t("chats.settings.keepNote")}</span>
      </p>
      {apps.length === 0 ? (
        <p className="muted">{t("chats.settings.empty")}</p>
      ) : (
        <ul className={styles.settingsList} aria-label={t("chats.settings")}>
          <li className={styles.settingsHead} aria-hidden="true">
            <span>{t("chats.settings.load")}</span>
            <span>{t("chats.menu.notifications")}</span>
          </li>
          {apps.map((app) => (
            <li key={app.id}>
              <label className={styles.loadBox}>
                <input
                  type="checkbox"
                  checked={app.enabled}
                  aria-describedby={`chats-load-${app.id}`}
                  aria-label={t("chats.settings.load")}
                  onChange={(e) => chats.list.update(app.id, { enabled: e.target.checked })}
                />
                <span id={`chats-load-${app.id}`} className={styles.rowName}>
                  {app.name}
                </span>
              </label>
              <select
                className={styles.select}
                value={app.notify}
                aria-label={t("chats.settings.notify", { name: app.name })}
                onChange={(e) => chats.setNotify(app.id, e.target.value as NotifyLevel)}
              >
                <option value="all">{t("chats.settings.all")}</option>
                <option value="mentions">{t("chats.settings.mentions")}</option>
                <option value="off">{t("chats.settings.off")}</option>
              </select>
            </li>
          ))}
        </ul>
      )}
      <div className="dialog-actions">
        <button className="button primary" onClick={close}>
          {t("chats.settings.done")}
        </button>
      </div>
    </>
  );
}

export function ChatSheets() {
  const { chats } = useChats();
  const { t } = useI18n();
  const { open } = useStoreState(chats.sheet);
  const close = () => chats.sheet.set({ open: null });
  const focusBack = useFocusReturn(open !== null);
  return (
    <Dialog.Root open={open !== null} onOpenChange={(o) => !o && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className={`dialog ${styles.sheet}`} aria-describedby={undefined} onCloseAutoFocus={focusBack}>
          <div className="dialog-head">
            <Dialog.Title>{open === "settings" ? t("chats.settings") : t("chats.add")}</Dialog.Title>
            <Dialog.Close className="icon-button" aria-label={t("chats.cancel")}>
              ×
            </Dialog.Close>
          </div>
          {open === "add" && <AddChat close={close} />}
          {open === "settings" && <Settings close={close} />}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
