// The sidebar's chats group: its header (the chats screen, Chat settings, Add a chat) and a row
// per app chat with its state, its count and a menu of what can be done with it.
import * as Menu from "@radix-ui/react-dropdown-menu";
import { useState } from "react";
import { useView } from "../../navigation/view";
import { useChats } from "../context";
import { useI18n } from "../../../i18n/i18n";
import { useSelector, useStoreState } from "../../../lib/store";
import { cutText } from "../../../lib/text";
import type { AppChat, NotifyLevel } from "../session/chatList";
import type { ConnectionStatus } from "../session/connection";
import { Confirm } from "../../../ui/Confirm";
import { RadioSubmenu } from "../../../ui/RadioSubmenu";
import styles from "./chats.module.css";
import { Icon } from "./icons";

const NOTIFY_LEVELS: [NotifyLevel, "chats.menu.notifyAll" | "chats.menu.notifyMentions" | "chats.menu.notifyOff"][] = [
  ["all", "chats.menu.notifyAll"],
  ["mentions", "chats.menu.notifyMentions"],
  ["off", "chats.menu.notifyOff"],
];

/** The logo address to load: only an https one (the window loads nothing else from outside). */
const logoAddress = (url: string | undefined) => (url && /^https:\/\/[^\s]+$/i.test(url.trim()) ? url.trim() : null);

export function ChatLogo({ app, status }: { app: AppChat; status?: ConnectionStatus["kind"] }) {
  const logo = logoAddress(app.logoUrl);
  const [failed, setFailed] = useState<string | null>(null);
  return (
    <span className={styles.logo} aria-hidden="true">
      {logo && failed !== logo ? (
        <img className={styles.logoImage} src={logo} alt="" referrerPolicy="no-referrer" onError={() => setFailed(logo)} />
      ) : (
        cutText(app.name || "?", 1).toUpperCase()
      )}
      {status && <span className={styles.dot} data-state={status} />}
    </span>
  );
}

function ChatRow({ app, index, count }: { app: AppChat; index: number; count: number }) {
  const { chats } = useChats();
  const { t } = useI18n();
  const [removing, setRemoving] = useState(false);
  const shown = useView((v) => v.mode === "vistrel" && v.section === "plim" && v.plimChatId === app.id);
  useSelector(chats.manager.changes, (s) => s.version);
  const connection = chats.manager.get(app.id);
  const status = connection?.status.kind ?? "idle";
  const badge = connection ? connection.activity.attention || connection.activity.unread : 0;
  const tooltip = connection?.status.kind === "error" ? connection.status.message : app.name;
  const live = status === "ready" || status === "connecting";
  return (
    <li className={styles.chatRow}>
      <button className="nav-item" aria-current={shown ? "page" : undefined} title={tooltip} onClick={() => chats.open(app.id)}>
        <span className={styles.rowInner}>
          <ChatLogo app={app} status={status} />
          <span className={`nav-label ${styles.rowName}`}>{app.name}</span>
          {badge > 0 && (
            <span className={styles.badge} aria-label={t("chats.badge", { n: badge })}>
              {badge}
            </span>
          )}
        </span>
      </button>
      <Menu.Root>
        <Menu.Trigger className={`icon-button ${styles.rowMenu}`} aria-label={t("chats.rowMenu", { name: app.name })}>
          ⋯
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content className="menu" align="start">
            <Menu.Item className="menu-item" onSelect={() => chats.open(app.id)}>
              {t("chats.menu.open")}
            </Menu.Item>
            {/^https:\/\//i.test(app.chatUrl) && (
              <Menu.Item className="menu-item" onSelect={() => chats.openInBrowser(app)}>
                {t("chats.menu.openInBrowser")}
              </Menu.Item>
            )}
            <RadioSubmenu
              label={t("chats.menu.notifications")}
              value={app.notify}
              options={NOTIFY_LEVELS.map(([level, key]) => ({ value: level, label: t(key) }))}
              onPick={(level) => chats.setNotify(app.id, level)}
            />
            <Menu.Separator className="menu-separator" />
            <Menu.Item className="menu-item" disabled={index === 0} onSelect={() => chats.list.move(app.id, -1)}>
              {t("chats.menu.moveUp")}
            </Menu.Item>
            <Menu.Item className="menu-item" disabled={index === count - 1} onSelect={() => chats.list.move(app.id, 1)}>
              {t("chats.menu.moveDown")}
            </Menu.Item>
            <Menu.Separator className="menu-separator" />
            {live ? (
              <Menu.Item className="menu-item" onSelect={() => chats.disconnect(app.id)}>
                {t("chats.menu.disconnect")}
              </Menu.Item>
            ) : (
              <Menu.Item className="menu-item" onSelect={() => chats.open(app.id)}>
                {t("chats.menu.connect")}
              </Menu.Item>
            )}
            <Menu.Item className="menu-item" onSelect={() => setRemoving(true)}>
              {t("chats.menu.remove")}
            </Menu.Item>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
      <Confirm
        open={removing}
        onOpenChange={setRemoving}
        title={t("chats.remove.title")}
        body={t("chats.remove.body", { name: app.name })}
        cancel={t("chats.cancel")}
        confirm={t("chats.remove.confirm")}
        danger
        onConfirm={() => chats.remove(app.id)}
      />
    </li>
  );
}

/** The app chats' buttons beside their sidebar entry (the shell draws the entry itself). */
export function ChatsGroupTools() {
  const { chats } = useChats();
  const { t } = useI18n();
  const { apps } = useStoreState(chats.list);
  if (apps.length === 0) return null;
  return (
    <>
      <button
        className="icon-button"
        aria-label={t("chats.settings")}
        title={t("chats.settings")}
        onClick={() => chats.sheet.set({ open: "settings" })}
      >
        <span aria-hidden="true">⚙</span>
      </button>
      {/* Without chats the list's own entry adds one: a second stop would do the same. */}
      <button className="icon-button" aria-label={t("chats.add")} title={t("chats.add")} onClick={() => chats.sheet.set({ open: "add" })}>
        <Icon name="plus" />
      </button>
    </>
  );
}

/** The app chats under their sidebar entry, or an entry that adds the first. */
export function ChatsGroupList({ folded = false }: { folded?: boolean }) {
  const { chats } = useChats();
  const { t } = useI18n();
  const { apps } = useStoreState(chats.list);
  return (
    <ul className="nav-list">
      {apps.length === 0 ? (
        <li>
          <button className="nav-item" title={folded ? t("chats.addEmpty") : undefined} onClick={() => chats.sheet.set({ open: "add" })}>
            <Icon name="plus" />
            <span className="nav-label">{t("chats.addEmpty")}</span>
          </button>
        </li>
      ) : (
        apps.map((app, i) => <ChatRow key={app.id} app={app} index={i} count={apps.length} />)
      )}
    </ul>
  );
}
