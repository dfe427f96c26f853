// The page's first services: the session, toasts, the trail and the settings' place. They are
// all the first screen needs; the features compose onto them later (`compose.ts`), loaded by
// `loadFeatures` once the first screen is drawn or the session needs them.
import { isDesktopApp, listenUntilStopped, loopback, openExternal, pkcePair, secureStore, showWindow } from "../native";
import { systemClock, type Clock } from "../lib/clock";
import { Store } from "../lib/store";
import { ToastQueue } from "../lib/toasts";
import { Trail, trailLabel } from "../lib/trail";
import { AppSession } from "../session/appSession";
import { homeOf, ViewStore } from "../features/navigation/view";
import { TokenStore, type TokenDeps } from "../session/tokens";
import { t, type MessageKey } from "../i18n/i18n";
import type { ViewSnapshot } from "../session/snapshot";
import type { BaseServices } from "../services/services";
import { mergeViews, type SettingsPage } from "../services/views";

/**
 * Requests through the native HTTP plugin. Its module loads at the first request: the first
 * screen makes none, and a signed-in start has it by then with the features.
 */
function httpFetch(url: string, init?: RequestInit): Promise<Response> {
  return import("../native/http").then((http) => http.httpFetch(url, init));
}

export interface CoreServices<Composed extends BaseServices = BaseServices> extends BaseServices {
  /** Where the window is (the navigation's record). */
  view: ViewStore;
  /** The services with every feature composed onto them, once loaded. */
  features: Store<Composed | null>;
  /** Loads and composes the features; the same promise every time. */
  loadFeatures(): Promise<Composed>;
  /** Ends what the services started for the life of the page (tests make many). */
  dispose(): void;
}

export interface CoreOptions {
  clock?: Clock;
  tokenDeps?: TokenDeps;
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
    showWindow,
    fetch: (url, init) => httpFetch(url, init),
    clock,
  };
}

/** Ticks: the native tick event inside the app, every 15 s in a browser. */
function ticks(clock: Clock) {
  return (tick: () => void) => {
    if (isDesktopApp()) return listenUntilStopped("vistrel://tick", () => tick());
    const id = clock.setInterval(tick, 15_000);
    return () => clock.clearInterval(id);
  };
}

/**
 * The first services. `compose` makes the features from them (a dynamic import in the page, so
 * that the features' code is not part of the first screen's); without it the features must be
 * composed onto them before anything asks (tests compose at once).
 */
export function makeCore<Composed extends BaseServices>(
  options: CoreOptions = {},
  compose?: (core: CoreServices<Composed>) => Promise<Composed>,
): CoreServices<Composed> {
  const clock = options.clock ?? systemClock;
  const toasts = new ToastQueue(clock, {
    get undo() {
      return t("toast.undo");
    },
    get undone() {
      return t("toast.undone");
    },
    couldntUndo: (message: string) => t("toast.couldntUndo", { message }),
    get cancelled() {
      return t("toast.cancelled");
    },
  });
  const trail = new Trail<ViewSnapshot>();
  const features = new Store<Composed | null>(null);
  let loading: Promise<Composed> | null = null;
  const loadFeatures = (): Promise<Composed> => {
    const composed = features.get();
    if (composed) return Promise.resolve(composed);
    if (!compose) return Promise.reject(new Error("the features were not composed"));
    loading ??= compose(core).then(
      (services) => {
        features.set(services);
        return services;
      },
      (error: unknown) => {
        // The next need asks again (a chunk that failed to load may load then).
        loading = null;
        throw error;
      },
    );
    return loading;
  };
  const view = new ViewStore();
  const session = new AppSession({
    tokens: new TokenStore(options.tokenDeps ?? nativeTokenDeps(clock)),
    fetch: (url, init) => httpFetch(url, init),
    toasts,
    clock,
    startTicks: ticks(clock),
    resetTrail: () => trail.resetTrail(),
    view,
    parts: { ready: () => features.get() !== null, load: () => loadFeatures().then(() => undefined) },
  });
  bindTrail(trail, view);
  const settings = new Store<{ open: boolean; page: SettingsPage }>({ open: false, page: "ai-tools" });
  const core: CoreServices<Composed> = {
    clock,
    session,
    view,
    toasts,
    trail,
    settings,
    // The views come with the features (the registry is theirs); before, no view of theirs is drawn.
    get views() {
      const composed = features.get();
      return composed && (composed as object) !== core ? composed.views : noViews;
    },
    features,
    loadFeatures,
    openSettings: (page: SettingsPage = "ai-tools") => settings.set({ open: true, page }),
    dispose: () => {},
  };
  return core;
}

const noViews = mergeViews();

function bindTrail(trail: Trail<ViewSnapshot>, view: ViewStore): void {
  trail.bindTrail(
    () => {
      const s = view.get();
      const home = homeOf(s);
      const title = s.mode === "vistrel" ? t(`section.${s.section}` as MessageKey) : t(`mode.${s.mode}` as MessageKey);
      return {
        home,
        focus: JSON.stringify(s.target ?? s.conversationId ?? null),
        label: trailLabel(title),
        mode: s.mode,
        section: s.section,
        target: s.target,
        conversationId: s.conversationId,
      };
    },
    (v) => view.patch({ mode: v.mode, section: v.section, target: v.target, conversationId: v.conversationId }),
  );
}
