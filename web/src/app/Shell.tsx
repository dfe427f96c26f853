// The main shell: sidebar of sections and workspaces, the back button, the account menu and the view.
import { Suspense, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useSession } from "../services/services";
import { useCore, useFirst } from "./services";
import { lazyView } from "../lib/lazyView";
import { whenIdle } from "../lib/idle";
import { shallowEqual, useStoreState } from "../lib/store";
import { useI18n, type MessageKey } from "../i18n/i18n";
import { addTexts } from "../i18n/catalogs";
import { dragRegion } from "../native/drag";
import type { SidebarEntry } from "../features/navigation/sidebar";
import { ViewHost } from "./ViewHost";
import { AccountFace } from "./AccountFace";
import { CUSTOMIZE_EVENT } from "../features/navigation/customizeEvent";
import { PlaceIcon } from "../features/navigation/icons";
import { homeOf, useView } from "../features/navigation/view";

// What the first view does not show loads after it: the menus' and dialogs' modules (and their
// primitives), and the app chats' list with the chats.
export const AccountMenu = lazyView(async () => {
  const menu = await import("./AccountMenu");
  addTexts(menu.accountMenuTexts);
  return menu;
});
export const CustomizeSidebar = lazyView(async () => {
  const dialog = await import("../features/navigation/CustomizeSidebar");
  addTexts(dialog.customizeTexts);
  return { default: dialog.CustomizeSidebar };
});
const SearchPalette = lazyView(async () => ({ default: (await import("../features/navigation/SearchPalette")).SearchPalette }));
const ChatsGroupTools = lazyView(async () => ({ default: (await import("../features/chats/ui/ChatsSidebar")).ChatsGroupTools }));
const ChatsGroupList = lazyView(async () => ({ default: (await import("../features/chats/ui/ChatsSidebar")).ChatsGroupList }));
export const UpdateBanner = lazyView(async () => {
  const banner = await import("../features/updates/UpdateBanner");
  addTexts(banner.bannerTexts);
  return { default: banner.UpdateBanner };
});

/** The updates' banner, its module loaded once a check has something to say. */
function Updates() {
  const { updater } = useFirst();
  const idle = useStoreState(updater).phase === "idle";
  return (
    !idle && (
      <Suspense fallback={null}>
        <UpdateBanner />
      </Suspense>
    )
  );
}

/** Whether every feature is composed (the chats' list and the search palette need them). */
function useEverything(): boolean {
  return useStoreState(useCore().everything) !== null;
}

/**
 * The account button: a plain one until the menu's module is here (once the page is idle after
 * the first view, or at once when pressed), then the menu's own, open if it was pressed.
 */
function AccountButton() {
  const { t } = useI18n();
  const plain = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState<{ open: boolean; focus: boolean } | null>(null);
  // A press counts even when the menu's own button is about to take this one's place.
  const show = (open: boolean) =>
    setMenu((m) => (m && (m.open || !open) ? m : { open, focus: m?.focus ?? document.activeElement === plain.current }));
  useEffect(
    () =>
      whenIdle(
        () =>
          void AccountMenu.load().then(
            () => show(false),
            () => {},
          ),
      ),
    [],
  );
  const button = (
    <button
      ref={plain}
      className="account-button"
      aria-label={t("shell.account")}
      aria-haspopup="menu"
      // It opens as the press begins, as the menu's own button does: the menu's module may arrive,
      // and its button replace this one, before the press ends.
      onPointerDown={(e) => {
        if (e.button === 0 && !e.ctrlKey) show(true);
      }}
      onClick={() => show(true)}
      onKeyDown={(e) => {
        if (e.key === "ArrowDown") {
          e.preventDefault();
          show(true);
        }
      }}
    >
      <AccountFace />
    </button>
  );
  if (!menu) return button;
  return (
    <Suspense fallback={button}>
      <AccountMenu open={menu.open} focus={menu.focus} />
    </Suspense>
  );
}

/** The customize dialog, once its module is here: asked for (the command or the button), or idle after the first view. */
function Customize() {
  const [shown, setShown] = useState<{ open: boolean } | null>(null);
  useEffect(() => {
    const asked = () => setShown((s) => s ?? { open: true });
    window.addEventListener(CUSTOMIZE_EVENT, asked);
    const stopIdle = whenIdle(
      () =>
        void CustomizeSidebar.load().then(
          () => setShown((s) => s ?? { open: false }),
          () => {},
        ),
    );
    return () => {
      window.removeEventListener(CUSTOMIZE_EVENT, asked);
      stopIdle();
    };
  }, []);
  return (
    shown && (
      <Suspense fallback={null}>
        <CustomizeSidebar open={shown.open} />
      </Suspense>
    )
  );
}

function BackButton() {
  const { trail } = useFirst();
  const view = useStoreState(trail);
  const here = useView(homeOf);
  const { t } = useI18n();
  // The label names a page. Back to the page already shown (another item on it, or none) would
  // read "Back to Decisions" on Decisions: the list beside it is the way there, and Ctrl+[ still
  // steps back.
  if (!view.canGoBack || !view.label || view.home === here) return null;
  return (
    <button className="button ghost small back" onClick={() => trail.back()}>
      ‹ {t("shell.back", { label: view.label })}
    </button>
  );
}

/** Below this width the sidebar folds to its icons, so the view keeps its room. */
const FOLD_QUERY = "(max-width: 1100px)";
const foldQuery = () => (typeof window.matchMedia === "function" ? window.matchMedia(FOLD_QUERY) : null);
function useNarrowWindow(): boolean {
  return useSyncExternalStore(
    (changed) => {
      const q = foldQuery();
      q?.addEventListener("change", changed);
      return () => q?.removeEventListener("change", changed);
    },
    () => foldQuery()?.matches ?? false,
  );
}

/**
 * The place of the app chats' list until it comes: one row, the height of the list without chats,
 * so that the places below stay where they were drawn and a click aimed at one still lands on it.
 */
function ReservedRow() {
  return (
    <ul className="nav-list" aria-hidden="true">
      <li className="nav-item nav-reserved">
        <svg className="nav-icon" width={16} height={16} />
        <span className="nav-label">{"\u00a0"}</span>
      </li>
    </ul>
  );
}

/** Consecutive places in one list; the app chats entry brings its group of chats. */
function NavPlaces({ entries, folded }: { entries: SidebarEntry[]; folded: boolean }) {
  const { navigation, trail } = useFirst();
  const everything = useEverything();
  const { mode, section, plimChatId } = useView((v) => ({ mode: v.mode, section: v.section, plimChatId: v.plimChatId }), shallowEqual);
  const { t } = useI18n();
  const current = (e: SidebarEntry) =>
    e.kind === "mode" ? mode === e.id : mode === "vistrel" && section === e.id && !(e.id === "plim" && plimChatId);
  const choose = (e: SidebarEntry) => (e.kind === "section" ? navigation.choose(e.id) : trail.choose(() => navigation.setMode(e.id)));
  // A long list scrolls (the folded sidebar at the smallest window): the current place stays in view,
  // however it was chosen.
  const place = mode === "vistrel" ? section : mode;
  useEffect(() => {
    document.querySelector(".nav-scroll [aria-current='page']")?.scrollIntoView?.({ block: "nearest" });
  }, [place, folded, entries.length]);
  const item = (e: SidebarEntry) => {
    const name = t((e.kind === "section" ? `section.${e.id}` : `mode.${e.id}`) as MessageKey);
    return (
      <button
        className="nav-item"
        aria-current={current(e) ? "page" : undefined}
        onClick={() => choose(e)}
        title={folded ? name : undefined}
      >
        <PlaceIcon place={e.id} />
        <span className="nav-label">{name}</span>
      </button>
    );
  };
  const groups: SidebarEntry[][] = [];
  for (const e of entries) {
    // The app chats' entry brings their group, folded to icons in a narrow window.
    if (e.id === "plim" || groups.length === 0 || groups[groups.length - 1][0].id === "plim") groups.push([e]);
    else groups[groups.length - 1].push(e);
  }
  return groups.map((group) =>
    group[0].id === "plim" ? (
      // The app chats' buttons and list come with their feature; until then, their entry alone.
      // The entry stays the same element when they come: a press begun on it still ends in a click.
      <div key="plim" className="nav-group">
        <div className="nav-group-head">
          <div className="nav-group-title">{item(group[0])}</div>
          {everything && (
            <Suspense fallback={null}>
              <ChatsGroupTools />
            </Suspense>
          )}
        </div>
        {everything ? (
          <Suspense fallback={<ReservedRow />}>
            <ChatsGroupList folded={folded} />
          </Suspense>
        ) : (
          <ReservedRow />
        )}
      </div>
    ) : (
      <ul key={group[0].id} className="nav-list">
        {group.map((e) => (
          <li key={e.id}>{item(e)}</li>
        ))}
      </ul>
    ),
  );
}

export function Shell() {
  const { session, sidebar, commands, navigation } = useFirst();
  const everything = useEverything();
  const identity = useSession((s) => s.identity);
  const { chatsOnly, mode, section } = useView((v) => ({ chatsOnly: v.chatsOnly, mode: v.mode, section: v.section }), shallowEqual);
  const chatsOnlyView = !identity && chatsOnly;
  const { mode: sidebarMode, arrangement } = useStoreState(sidebar);
  const { t } = useI18n();
  const entries: SidebarEntry[] = chatsOnlyView ? [{ kind: "section", id: "plim" }] : arrangement.shown;
  const hidden = sidebarMode === "hidden";
  const folded = useNarrowWindow();
  useEffect(() => {
    sidebar.showEntries(hidden ? [] : entries);
  });
  return (
    <div className={`shell${hidden ? " sidebar-hidden" : folded ? " sidebar-folded" : ""}`}>
      <button className="skip-link" onClick={() => document.getElementById("view")?.focus()}>
        {t("shell.skipToContent")}
      </button>
      {!hidden && (
        // Busy while the app chats' list is still on its way: its entries may still move.
        <nav className="sidebar" aria-label={t("shell.nav")} aria-busy={everything ? undefined : true}>
          <div className="org-name" {...dragRegion} title={identity?.organizationName}>
            {identity?.organizationName || "Merovant Vistrel"}
          </div>
          <div className="nav-scroll">
            <NavPlaces entries={entries} folded={folded} />
            {!chatsOnlyView && (
              <ul className="nav-list nav-more">
                <li>
                  <button
                    className="nav-item"
                    onClick={() => commands.run("customize-sidebar")}
                    title={folded ? t("sidebar.customize") : undefined}
                  >
                    <PlaceIcon place="customize" />
                    <span className="nav-label">{t("sidebar.customize")}</span>
                  </button>
                </li>
              </ul>
            )}
          </div>
          <div className="sidebar-foot">
            <AccountButton />
          </div>
        </nav>
      )}
      <Customize />
      {everything && (
        <Suspense fallback={null}>
          <SearchPalette />
        </Suspense>
      )}
      <div className="main">
        <Updates />
        <div className="toolbar">
          <button
            className="icon-button"
            aria-label={hidden ? t("shell.showSidebar") : t("shell.hideSidebar")}
            aria-keyshortcuts="Control+Backslash"
            onClick={() => sidebar.toggle()}
          >
            <span aria-hidden="true">☰</span>
          </button>
          <BackButton />
          <span className="toolbar-grow" />
          <button className="button ghost small" aria-keyshortcuts="Control+K" onClick={() => navigation.handlers.search()}>
            {t("search.open")} <kbd className="muted">Ctrl K</kbd>
          </button>
        </div>
        <main className="view" id="view" tabIndex={-1}>
          <ViewHost />
          {mode === "vistrel" && section === "organization" && identity && (
            <section className="panel session-panel" aria-labelledby="session-title">
              <h2 id="session-title">{t("organization.session")}</h2>
              <p className="muted">{t("organization.session.line")}</p>
              <button className="button" onClick={() => void session.signOut()}>
                {t("organization.session.signOut")}
              </button>
            </section>
          )}
        </main>
      </div>
    </div>
  );
}
