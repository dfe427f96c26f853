// The page's services, made once: the session, toasts, trail, updater and the settings dialog.
import { createContext, useContext, type ReactNode } from "react";
import { httpFetch } from "../native/http";
import { invoke, isDesktopApp, listen, loopback, openExternal, pkcePair, secureStore } from "../native";
import { systemClock, type Clock } from "../lib/clock";
import { Store, useStoreState } from "../lib/store";
import { ToastQueue } from "../lib/toasts";
import { Trail, trailLabel, type TrailSnapshot } from "../lib/trail";
import { AppSession, type LiveParts, type Section, type WorkspaceMode } from "../session/appSession";
import { TokenStore, type TokenDeps } from "../session/tokens";
import { Updater } from "../updates/updater";
import { t } from "../i18n/i18n";
import type { MessageKey } from "../i18n/en";

export type SettingsPage = "ai-tools" | "computer-use" | "voice" | "notifications" | "about";
export const SETTINGS_PAGES: SettingsPage[] = ["ai-tools", "computer-use", "voice", "notifications", "about"];

export interface ViewSnapshot extends TrailSnapshot {
  mode: WorkspaceMode; section: Section; target: { kind: string; id: string } | null; conversationId: string | null;
}

export interface AppServices {
  session: AppSession;
  toasts: ToastQueue;
  trail: Trail<ViewSnapshot>;
  updater: Updater;
  settings: Store<{ open: boolean; page: SettingsPage }>;
  openSettings(page?: SettingsPage): void;
}

export function nativeTokenDeps(clock: Clock): TokenDeps {
  return {
    secureGet: secureStore.get,
    secureSet: secureStore.set,
    secureDelete: secureStore.remove,
    pkcePair,
    loopbackListen: loopback.listen,
    loopbackWait: loopback.wait,
    openExternal,
    fetch: (url, init) => httpFetch(url, init),
    clock,
  };
}

/** Ticks: the native tick event inside the app, every 15 s in a browser. */
function ticks(clock: Clock) {
  return (tick: () => void) => {
    if (!isDesktopApp()) {
      const id = clock.setInterval(tick, 15_000);
      return () => clock.clearInterval(id);
    }
    let stop: (() => void) | null = null;
    let stopped = false;
    void listen("vistrel://tick", () => tick()).then((u) => (stopped ? u() : (stop = u)));
    return () => {
      stopped = true;
      stop?.();
    };
  };
}

export function makeServices(options: { clock?: Clock; tokenDeps?: TokenDeps; parts?: LiveParts[] } = {}): AppServices {
  const clock = options.clock ?? systemClock;
  const toasts = new ToastQueue(clock, {
    get undo() { return t("toast.undo"); },
    get undone() { return t("toast.undone"); },
    couldntUndo: (message: string) => t("toast.couldntUndo", { message }),
    get cancelled() { return t("toast.cancelled"); },
  });
  const trail = new Trail<ViewSnapshot>();
  const session = new AppSession({
    tokens: new TokenStore(options.tokenDeps ?? nativeTokenDeps(clock)),
    fetch: (url, init) => httpFetch(url, init),
    toasts,
    clock,
    startTicks: ticks(clock),
    parts: options.parts,
    resetTrail: () => trail.resetTrail(),
  });
  trail.bindTrail(
    () => {
      const s = session.get();
      const home = `${s.mode}|${s.mode === "vistrel" ? s.section : ""}`;
      const title = s.mode === "vistrel" ? t(`section.${s.section}` as MessageKey) : t(`mode.${s.mode}` as MessageKey);
      return {
        home, focus: JSON.stringify(s.target ?? s.conversationId ?? null), label: trailLabel(title),
        mode: s.mode, section: s.section, target: s.target, conversationId: s.conversationId,
      };
    },
    (v) => session.update({ mode: v.mode, section: v.section, target: v.target, conversationId: v.conversationId }),
  );
  const settings = new Store<{ open: boolean; page: SettingsPage }>({ open: false, page: "ai-tools" });
  return {
    session, toasts, trail, updater: new Updater(undefined, clock), settings,
    openSettings: (page = "ai-tools") => settings.set({ open: true, page }),
  };
}

let services: AppServices | null = null;
/** The page's services, made on first use. */
export function appServices(): AppServices {
  if (!services) services = makeServices();
  return services;
}

const ServicesContext = createContext<AppServices | null>(null);

export function SessionProvider({ services: value, children }: { services: AppServices; children: ReactNode }) {
  return <ServicesContext.Provider value={value}>{children}</ServicesContext.Provider>;
}

export function useStore(): AppServices {
  const value = useContext(ServicesContext);
  if (!value) throw new Error("SessionProvider missing");
  return value;
}

export function useAppSession() {
  const services = useStore();
  return { ...services, state: useStoreState(services.session) };
}

export { invoke };
