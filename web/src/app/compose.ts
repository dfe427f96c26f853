// The page's services, made once: the session and, composed onto it explicitly, every feature.
// A feature plugs in here with a few lines (see features/README.md); nothing registers itself
// by being imported.
import { httpFetch } from "../native/http";
import { isDesktopApp, listenUntilStopped, loopback, openExternal, pkcePair, secureStore, showWindow } from "../native";
import { systemClock, type Clock } from "../lib/clock";
import { Store } from "../lib/store";
import { Stops } from "../lib/stops";
import { ToastQueue } from "../lib/toasts";
import { Trail, trailLabel } from "../lib/trail";
import { AppSession } from "../session/appSession";
import { TokenStore, type TokenDeps } from "../session/tokens";
import { t, type MessageKey } from "../i18n/i18n";
import { Updater } from "../features/updates/updater";
import { AppCommands } from "../features/navigation/commands";
import { Navigation } from "../features/navigation/navigation";
import { startNavigation } from "../features/navigation/root";
import { Sidebar, type SidebarEntry } from "../features/navigation/sidebar";
import { Search } from "../features/navigation/search";
import { searchSources } from "./searchSources";
import { Notifications } from "../features/notifications/notifications";
import { AiTools } from "../features/aitools/aitools";
import { startDeepLinks } from "../features/navigation/deepLinks";
import { Chats, type ChatsDeps } from "../features/chats/chats";
import { Assistant } from "../features/assistant/assistant";
import { Attention } from "../features/attention/feed";
import { Coding, type CodingDeps } from "../features/coding/coding";
import { Computer } from "../features/computer/computer";
import { LocalAgents } from "../features/coding/localAgents";
import type { openStream } from "../session/stream";
import type { ViewSnapshot } from "../session/snapshot";
import type { SettingsPage } from "../services/views";
import type { BaseServices } from "../services/services";
import { drawnHere, views } from "./views";


export interface AppServices extends BaseServices {
  updater: Updater;
  navigation: Navigation;
  sidebar: Sidebar;
  search: Search;
  commands: AppCommands;
  notifications: Notifications;
  aitools: AiTools;
  chats: Chats;
  assistant: Assistant;
  attention: Attention;
  coding: Coding;
  computer: Computer;
  localAgents: LocalAgents;
  /** Steps the root runs when it starts; each answers its stop. */
  rootSteps: (() => () => void)[];
  /** Ends what the services started for the life of the page (tests make many). */
  dispose(): void;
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

export interface ServiceOptions {
  clock?: Clock;
  tokenDeps?: TokenDeps;
  /** Stand-ins for the chats' native commands, relay sockets and media (tests). */
  chats?: Partial<Pick<ChatsDeps, "native" | "socketFactory" | "fetch" | "resolveLink" | "readMarkers" | "hasFocus" | "notify">>;
  /** Stand-ins for the local coding sessions' native side (tests). */
  coding?: Partial<Pick<CodingDeps, "native" | "hasFocus" | "desktop">>;
  /** Replaces how the features' platform streams connect (tests). */
  openStream?: typeof openStream;
}

export function makeServices(options: ServiceOptions = {}): AppServices {
  const clock = options.clock ?? systemClock;
  const life = new Stops();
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
    resetTrail: () => trail.resetTrail(),
  });
  bindTrail(trail, session);
  const settings = new Store<{ open: boolean; page: SettingsPage }>({ open: false, page: "ai-tools" });
  const openSettings = (page: SettingsPage = "ai-tools") => settings.set({ open: true, page });
  const updater = new Updater(undefined, clock);

  // Features, in the order their hooks run.
  const navigation = new Navigation(session, trail, toasts);
  const sidebar = new Sidebar(drawnHere, session);
  const notifications = new Notifications({ session, navigation, toasts });
  const commands = new AppCommands({
    session, navigation, trail, sidebar, openSettings,
    checkForUpdates: () => void updater.checkForUpdates(true),
    testNotification: () => void notifications.testNotification(),
  });
  const aitools = new AiTools({ session, navigation, toasts, clock, notify: notifications.notify });
  const chats = new Chats({ session, navigation, toasts, clock, notify: notifications.notify, ...options.chats });
  const streams = options.openStream ? { openStream: options.openStream } : {};
  const assistant = new Assistant({ session, navigation, toasts, clock, notify: notifications.notify, ...streams });
  const attention = new Attention({
    session, navigation, toasts, clock, notify: notifications.notify, handoff: assistant,
    follow: (action) => trail.follow(action), ...streams,
  });
  // On every tick: the attention feed before the board, the assistant's lists after it.
  session.attach([notifications.parts, chats.parts, attention.parts, assistant.parts]);
  notifications.badge.addChatSource(chats.badgeSource);
  notifications.badge.useAttention(attention.badgeSource);
  navigation.handle({ openPlimChat: (id, channel, thread) => chats.open(id, channel, thread) });
  const coding = new Coding({ session, navigation, trail, clock, notify: notifications.notify, ...options.coding });
  const computer = new Computer({ session, clock, fetch: (url, init) => httpFetch(url, init) });
  session.attach([computer.parts]);
  navigation.handle({
    newRunnerGroup: () => {
      if (session.get().mode !== "runners") trail.follow(() => navigation.setMode("runners"));
      computer.askNewGroup();
    },
  });
  const localAgents = new LocalAgents({ session, sessions: coding.sessions, clock, toasts, notify: notifications.notify });
  session.attach([localAgents.parts]);

  // Clicked notifications reach the page from the session's creation on.
  if (isDesktopApp()) life.add(notifications.listenClicks());

  const choosePlace = (entry: SidebarEntry) => {
    if (entry.kind === "section") navigation.choose(entry.id);
    else trail.choose(() => navigation.setMode(entry.id));
  };
  const pickEntry = (index: number) => {
    const entry = sidebar.get().entries[index];
    if (entry) choosePlace(entry);
  };
  const search = new Search({ session, clock, sources: searchSources({ session, navigation, assistant, chats, choosePlace }) });
  navigation.handle({ search: () => search.show() });
  const rootSteps = [
    () => startNavigation({ session, navigation, commands, sidebar, clock, pickEntry }),
    // Inside the app: AI-tool calls, then the deep links (the bridge takes them after mcp_ready).
    () => (isDesktopApp() ? aitools.setupDesktopBridge(() => startDeepLinks(session, navigation, clock)) : () => {}),
    () => updater.startTimer(),
    () => coding.start(),
    () => {
      const focused = () => chats.focused();
      window.addEventListener("focus", focused);
      return () => window.removeEventListener("focus", focused);
    },
  ];

  return {
    clock, session, toasts, trail, views, updater, settings, openSettings, navigation, sidebar, search, commands, notifications, aitools, chats,
    assistant, attention, coding, computer, localAgents, rootSteps,
    dispose: () => {
      life.stopAll();
      aitools.dispose();
      computer.dispose();
    },
  };
}

function bindTrail(trail: Trail<ViewSnapshot>, session: AppSession): void {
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
}

let services: AppServices | null = null;
/** The page's services, made on first use. */
export function appServices(): AppServices {
  if (!services) services = makeServices();
  return services;
}
