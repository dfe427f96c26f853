// The page's first services: the session, toasts, the trail and the settings' place. They are
// all the first screen needs; the features compose onto them later in two steps: the first
// features (`composeFirst.ts`, loaded by `loadFeatures` when the session or the shell needs them)
// and the rest (`compose.ts`, loaded by `loadEverything` after the first view, or when something
// of theirs is asked for first).
import { isDesktopApp, listenUntilStopped, loopback, openExternal, pkcePair, secureStore, showWindow } from "../native";
import { systemClock, type Clock } from "../lib/clock";
import { Store } from "../lib/store";
import { LateToasts } from "../lib/lateToasts";
import type { Toasts, UndoTexts } from "../lib/toasts";
import { Trail } from "../lib/trail";
import { AppSession } from "../session/appSession";
import { ViewStore } from "../features/navigation/view";
import { TokenStore, type TokenDeps } from "../session/tokens";
import { t } from "../i18n/i18n";
import type { ViewSnapshot } from "../session/snapshot";
import type { BaseServices } from "../services/services";
import { mergeViews, type SettingsPage } from "../services/views";

/**
 * Requests through the native HTTP plugin. Its module loads at the first request, or as a session
 * starts, beside the features' parts: the first screen makes no request.
 */
function httpFetch(url: string, init?: RequestInit): Promise<Response> {
  return loadHttp().then((http) => http.httpFetch(url, init));
}
const loadHttp = () => import("../native/http");

export interface CoreServices<Composed extends BaseServices = BaseServices, First extends BaseServices = Composed> extends BaseServices {
  /** Where the window is (the navigation's record). */
  view: ViewStore;
  /** The services with the first features composed onto them, once loaded (the shell's). */
  features: Store<First | null>;
  /** The services with every feature composed onto them, once the rest joined. */
  everything: Store<Composed | null>;
  /** Loads and composes the first features; the same promise every time. */
  loadFeatures(): Promise<First>;
  /** Loads and composes every feature (the first ones before); the same promise every time. */
  loadEverything(): Promise<Composed>;
  /** Ends what the services started for the life of the page (tests make many). */
  dispose(): void;
}

export interface CoreOptions {
  clock?: Clock;
  tokenDeps?: TokenDeps;
  /** The toasts, when a queue is at hand (tests); else the page's front, its queue loaded when first needed. */
  toasts?: Toasts;
}

/** The undo flows' texts, in the chosen language. */
export const undoTexts: UndoTexts = {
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
};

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

/** How the features compose onto the first services, each step loaded when first needed. */
export interface Composition<Composed extends BaseServices, First extends BaseServices> {
  first(core: CoreServices<Composed, First>): Promise<First>;
  rest(core: CoreServices<Composed, First>, first: First): Promise<Composed>;
}

/** One load at a time, the same promise until it fails (a chunk that failed may load at the next need). */
function loadOnce<T>(store: Store<T | null>, load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () => {
    const here = store.get();
    if (here) return Promise.resolve(here);
    loading ??= load().then(
      (made) => {
        store.set(made);
        return made;
      },
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
    return loading;
  };
}

/**
 * The first services. `compose` makes the features from them (dynamic imports in the page, so
 * that the features' code is not part of the first screen's); without it the features must be
 * composed onto them before anything asks (tests compose at once).
 */
export function makeCore<Composed extends BaseServices, First extends BaseServices = Composed>(
  options: CoreOptions = {},
  compose?: Composition<Composed, First>,
): CoreServices<Composed, First> {
  const clock = options.clock ?? systemClock;
  const toasts = options.toasts ?? new LateToasts(() => import("../lib/toasts").then(({ ToastQueue }) => new ToastQueue(clock, undoTexts)));
  const trail = new Trail<ViewSnapshot>();
  const features = new Store<First | null>(null);
  const everything = new Store<Composed | null>(null);
  const notComposed = () => Promise.reject(new Error("the features were not composed"));
  const loadFeatures = loadOnce(features, () => (compose ? compose.first(core) : notComposed()));
  const loadEverything = loadOnce(everything, () => (compose ? loadFeatures().then((first) => compose.rest(core, first)) : notComposed()));
  const view = new ViewStore();
  const session = new AppSession({
    tokens: new TokenStore(options.tokenDeps ?? nativeTokenDeps(clock)),
    fetch: (url, init) => httpFetch(url, init),
    toasts,
    clock,
    startTicks: ticks(clock),
    resetTrail: () => trail.resetTrail(),
    view,
    // A window that opens in the app chats needs their feature, one of the rest, from its start.
    parts: {
      ready: () => (view.startsInChats() ? everything : features).get() !== null,
      load: async () => {
        // The session's first requests go out while the parts load: the HTTP module comes beside them.
        void loadHttp().catch(() => {});
        await (view.startsInChats() ? loadEverything : loadFeatures)();
      },
    },
  });
  const settings = new Store<{ open: boolean; page: SettingsPage }>({ open: false, page: "ai-tools" });
  const core: CoreServices<Composed, First> = {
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
    everything,
    loadFeatures,
    loadEverything,
    openSettings: (page: SettingsPage = "ai-tools") => settings.set({ open: true, page }),
    dispose: () => {},
  };
  return core;
}

const noViews = mergeViews();
