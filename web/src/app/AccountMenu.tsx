// The account menu at the foot of the sidebar: the person, the organization, the settings, the
// appearance and the language, the sign-out. The menu's parts load with it, after the first view.
import * as Menu from "@radix-ui/react-dropdown-menu";
import { useEffect, useRef } from "react";
import { useStoreState } from "../lib/store";
import { appearanceStore, setAppearance, type Appearance } from "../lib/appearance";
import { setLocaleSetting, useI18n } from "../i18n/i18n";
import { LOCALES, LOCALE_NAMES, type LocaleSetting } from "../i18n/locale";
import { isDesktopApp } from "../native";
import { RadioSubmenu } from "../ui/RadioSubmenu";
import { AccountFace, useChatsOnlyAccount } from "./AccountFace";
import { useFirst } from "./services";
import * as accountMenuTexts from "./accountMenuMessages";

/** The texts the menu draws, which its module brings (Shell.tsx). */
export { accountMenuTexts };

const APPEARANCES: readonly Appearance[] = ["system", "light", "dark"];
const LOCALE_SETTINGS: readonly LocaleSetting[] = ["system", ...LOCALES];

/**
 * The menu with its button. Its module loads after the first view (the shell draws a plain button
 * until then); `open` opens it as it appears (the plain button was pressed), `focus` gives its
 * button the focus the plain one had.
 */
export default function AccountMenu({ open = false, focus = false }: { open?: boolean; focus?: boolean }) {
  const { session, updater, openSettings, notifications, navigation } = useFirst();
  const state = useStoreState(session);
  const { t, setting } = useI18n();
  const appearance = useStoreState(appearanceStore);
  const chatsOnly = useChatsOnlyAccount();
  const trigger = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (focus) trigger.current?.focus();
  }, [focus]);
  return (
    <Menu.Root defaultOpen={open}>
      <Menu.Trigger ref={trigger} className="account-button" aria-label={t("shell.account")}>
        <AccountFace />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu" side="top" align="start" sideOffset={6}>
          {chatsOnly ? (
            <Menu.Item
              className="menu-item"
              onSelect={() => {
                navigation.leaveChatsOnly();
                void session.signIn();
              }}
            >
              {t("shell.account.signInToVistrel")}
            </Menu.Item>
          ) : (
            <Menu.Item className="menu-item" disabled>
              {state.identity?.email || t("shell.account.signedInAs")}
            </Menu.Item>
          )}
          {!chatsOnly && state.organizations.length > 1 && (
            <RadioSubmenu
              label={t("shell.account.organization")}
              disabled={state.orgSwitching === "unavailable"}
              value={state.identity?.org ?? ""}
              options={state.organizations.map((o) => ({ value: o.id, label: o.name }))}
              onPick={(v) => {
                const target = state.organizations.find((o) => o.id === v);
                if (target) void session.switchOrganization(target);
              }}
            />
          )}
          <Menu.Separator className="menu-separator" />
          <Menu.Item className="menu-item" onSelect={() => openSettings()}>
            {t("shell.account.settings")}
          </Menu.Item>
          {isDesktopApp() && (
            <Menu.Item className="menu-item" onSelect={() => void updater.checkForUpdates(true)}>
              {t("shell.account.checkUpdates")}
            </Menu.Item>
          )}
          <Menu.Item className="menu-item" onSelect={() => void notifications.testNotification()}>
            {t("notifications.test")}
          </Menu.Item>
          <RadioSubmenu
            label={t("shell.account.appearance")}
            value={appearance}
            options={APPEARANCES.map((a) => ({ value: a, label: t(`appearance.${a}`) }))}
            onPick={setAppearance}
          />
          <RadioSubmenu
            label={t("shell.account.language")}
            value={setting}
            options={LOCALE_SETTINGS.map((l) => ({ value: l, label: l === "system" ? t("language.system") : LOCALE_NAMES[l] }))}
            onPick={setLocaleSetting}
          />
          {!chatsOnly && (
            <>
              <Menu.Separator className="menu-separator" />
              <Menu.Item className="menu-item" onSelect={() => void session.signOut()}>
                {t("shell.account.signOut")}
              </Menu.Item>
            </>
          )}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
