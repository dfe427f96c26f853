// The main shell: sidebar of sections and workspaces, the back button, the account menu and the view.
import * as Menu from "@radix-ui/react-dropdown-menu";
import { useAppSession, useStore } from "../app/services";
import { useStoreState } from "../lib/store";
import { appearanceStore, setAppearance, type Appearance } from "../lib/appearance";
import { setLocaleSetting, useI18n } from "../i18n/i18n";
import { LOCALES, LOCALE_NAMES, type LocaleSetting } from "../i18n/locale";
import type { MessageKey } from "../i18n/en";
import { isDesktopApp } from "../native";
import { dragRegion } from "../native/drag";
import { WORKSPACE_MODES, type Section, type WorkspaceMode } from "../session/appSession";
import { bareId } from "../session/platform";
import { UpdateBanner } from "./Updates";

const NAV_SECTIONS: Section[] = ["overview", "decisions", "activity", "workflows", "connections", "models", "organization", "vault", "plim"];

function AccountMenu() {
  const { session, state, updater, openSettings } = useAppSession();
  const { t, setting } = useI18n();
  const appearance = useStoreState(appearanceStore);
  const chatsOnly = !state.identity && state.chatsOnly;
  return (
    <Menu.Root>
      <Menu.Trigger className="account-button" aria-label={t("shell.account")}>
        <span className="avatar" aria-hidden="true">{(state.identity?.name || state.identity?.email || "?").slice(0, 1).toUpperCase()}</span>
        <span className="account-text">
          <span>{chatsOnly ? t("shell.account.appChats") : state.identity?.name || state.identity?.email || t("shell.account")}</span>
          {chatsOnly && <span className="muted small">{t("shell.account.notSignedIn")}</span>}
        </span>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu" side="top" align="start" sideOffset={6}>
          {chatsOnly ? (
            <Menu.Item className="menu-item" onSelect={() => { session.leaveChatsOnly(); void session.signIn(); }}>
              {t("shell.account.signInToVistrel")}
            </Menu.Item>
          ) : (
            <Menu.Item className="menu-item" disabled>{state.identity?.email || t("shell.account.signedInAs")}</Menu.Item>
          )}
          {!chatsOnly && state.organizations.length > 1 && (
            <Menu.Sub>
              <Menu.SubTrigger className="menu-item" disabled={state.orgSwitching === "unavailable"}>
                {t("shell.account.organization")} ›
              </Menu.SubTrigger>
              <Menu.Portal>
                <Menu.SubContent className="menu">
                  <Menu.RadioGroup
                    value={bareId(state.identity?.organizationUuid)}
                    onValueChange={(v) => {
                      const target = state.organizations.find((o) => bareId(o.uuid) === v);
                      if (target) void session.switchOrganization(target);
                    }}
                  >
                    {state.organizations.map((o) => (
                      <Menu.RadioItem key={o.uuid} value={bareId(o.uuid)} className="menu-item">
                        <Menu.ItemIndicator className="menu-check">✓</Menu.ItemIndicator>
                        {o.name}
                      </Menu.RadioItem>
                    ))}
                  </Menu.RadioGroup>
                </Menu.SubContent>
              </Menu.Portal>
            </Menu.Sub>
          )}
          <Menu.Separator className="menu-separator" />
          <Menu.Item className="menu-item" onSelect={() => openSettings()}>{t("shell.account.settings")}</Menu.Item>
          {isDesktopApp() && (
            <Menu.Item className="menu-item" onSelect={() => void updater.checkForUpdates(true)}>{t("shell.account.checkUpdates")}</Menu.Item>
          )}
          <Menu.Sub>
            <Menu.SubTrigger className="menu-item">{t("shell.account.appearance")} ›</Menu.SubTrigger>
            <Menu.Portal>
              <Menu.SubContent className="menu">
                <Menu.RadioGroup value={appearance} onValueChange={(v) => setAppearance(v as Appearance)}>
                  {(["system", "light", "dark"] as const).map((a) => (
                    <Menu.RadioItem key={a} value={a} className="menu-item">
                      <Menu.ItemIndicator className="menu-check">✓</Menu.ItemIndicator>
                      {t(`appearance.${a}`)}
                    </Menu.RadioItem>
                  ))}
                </Menu.RadioGroup>
              </Menu.SubContent>
            </Menu.Portal>
          </Menu.Sub>
          <Menu.Sub>
            <Menu.SubTrigger className="menu-item">{t("shell.account.language")} ›</Menu.SubTrigger>
            <Menu.Portal>
              <Menu.SubContent className="menu">
                <Menu.RadioGroup value={setting} onValueChange={(v) => setLocaleSetting(v as LocaleSetting)}>
                  {(["system", ...LOCALES] as const).map((l) => (
                    <Menu.RadioItem key={l} value={l} className="menu-item">
                      <Menu.ItemIndicator className="menu-check">✓</Menu.ItemIndicator>
                      {l === "system" ? t("language.system") : LOCALE_NAMES[l]}
                    </Menu.RadioItem>
                  ))}
                </Menu.RadioGroup>
              </Menu.SubContent>
            </Menu.Portal>
          </Menu.Sub>
          {!chatsOnly && (
            <>
              <Menu.Separator className="menu-separator" />
              <Menu.Item className="menu-item" onSelect={() => void session.signOut()}>{t("shell.account.signOut")}</Menu.Item>
            </>
          )}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

function BackButton() {
  const { trail } = useStore();
  const view = useStoreState(trail);
  const { t } = useI18n();
  if (!view.canGoBack || !view.label) return null;
  return (
    <button className="button ghost small back" onClick={() => trail.back()}>
      ‹ {t("shell.back", { label: view.label })}
    </button>
  );
}

/** What a section or workspace without its own screen shows. */
export function Placeholder({ title }: { title: string }) {
  const { t } = useI18n();
  return (
    <section className="placeholder" aria-labelledby="view-title">
      <h1 id="view-title">{title}</h1>
      <p className="muted">{t("placeholder.body")}</p>
    </section>
  );
}

export function Shell() {
  const { session, state, trail } = useAppSession();
  const { t } = useI18n();
  const chatsOnly = !state.identity && state.chatsOnly;
  const sections = chatsOnly ? (["plim"] as Section[]) : NAV_SECTIONS;
  const modes = chatsOnly ? [] : WORKSPACE_MODES.filter((m) => m !== "vistrel");
  const title = state.mode === "vistrel" ? t(`section.${state.section}` as MessageKey) : t(`mode.${state.mode}` as MessageKey);
  const chooseSection = (s: Section) => trail.choose(() => session.selectSection(s));
  const chooseMode = (m: WorkspaceMode) => trail.choose(() => session.setMode(m));
  return (
    <div className="shell">
      <nav className="sidebar" aria-label={t("shell.nav")}>
        <div className="org-name" {...dragRegion} title={state.identity?.organizationName}>
          {state.identity?.organizationName || "Merovant Vistrel"}
        </div>
        <div className="nav-scroll">
        <ul className="nav-list">
          {sections.map((s) => (
            <li key={s}>
              <button
                className="nav-item"
                aria-current={state.mode === "vistrel" && state.section === s ? "page" : undefined}
                onClick={() => chooseSection(s)}
              >
                {t(`section.${s}` as MessageKey)}
              </button>
            </li>
          ))}
        </ul>
        {modes.length > 0 && (
          <ul className="nav-list nav-modes">
            {modes.map((m) => (
              <li key={m}>
                <button className="nav-item" aria-current={state.mode === m ? "page" : undefined} onClick={() => chooseMode(m)}>
                  {t(`mode.${m}` as MessageKey)}
                </button>
              </li>
            ))}
          </ul>
        )}
        </div>
        <div className="sidebar-foot">
          <AccountMenu />
        </div>
      </nav>
      <div className="main">
        <UpdateBanner />
        <div className="toolbar">
          <BackButton />
        </div>
        <main className="view" id="view">
          <Placeholder title={title} />
          {state.mode === "vistrel" && state.section === "organization" && state.identity && (
            <section className="panel session-panel" aria-labelledby="session-title">
              <h2 id="session-title">{t("organization.session")}</h2>
              <p className="muted">{t("organization.session.line")}</p>
              <button className="button" onClick={() => void session.signOut()}>{t("organization.session.signOut")}</button>
            </section>
          )}
        </main>
      </div>
    </div>
  );
}
