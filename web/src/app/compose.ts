// The features, composed explicitly onto the page's first services (`core.ts`). A feature plugs
// in here with a few lines (see features/README.md); nothing registers itself by being imported.
// The page loads this module after its first screen; tests compose at once with `makeServices`.
import { httpFetch } from "../native/http";
import { isDesktopApp } from "../native";
import { Stops } from "../lib/stops";
import { addTexts } from "../i18n/catalogs";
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
import { makeCore, type CoreOptions, type CoreServices } from "./core";
import { featureTexts } from "./texts";
import { drawnHere } from "./views";

export { nativeTokenDeps } from "./core";

export interface AppServices extends CoreServices<AppServices> {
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
}

export interface ServiceOptions extends CoreOptions {
  /** Stand-ins for the chats' native commands, relay sockets and media (tests). */
  chats?: Partial<Pick<ChatsDeps, "native" | "socketFactory" | "fetch" | "resolveLink" | "readMarkers" | "hasFocus" | "notify">>;
  /** Stand-ins for the local coding sessions' native side (tests). */
  coding?: Partial<Pick<CodingDeps, "native" | "hasFocus" | "desktop">>;
  /** Replaces how the features' platform streams connect (tests). */
  openStream?: typeof openStream;
}

/** The first services with every feature composed onto them at once (tests). */
export function makeServices(options: ServiceOptions = {}): AppServices {
  return composeFeatures(makeCore<AppServices>(options), options);
}

/** Makes the features on the first services and attaches them to the session. */
export function composeFeatures(core: CoreServices<AppServices>, options: ServiceOptions = {}): AppServices {
  const { clock, session, view, toasts, trail, openSettings } = core;
  const life = new Stops();
  for (const texts of featureTexts) addTexts(texts);
  const updater = new Updater(undefined, clock);

  // Features, in the order their hooks run.
  const navigation = new Navigation(session, view, trail, toasts);
  const sidebar = new Sidebar(drawnHere, session);
  const notifications = new Notifications({ session, navigation, toasts });
  const commands = new AppCommands({
    session,
    navigation,
    trail,
    sidebar,
    openSettings,
    checkForUpdates: () => void updater.checkForUpdates(true),
    testNotification: () => void notifications.testNotification(),
  });
  const aitools = new AiTools({ session, navigation, toasts, clock, notify: notifications.notify });
  const chats = new Chats({ session, navigation, toasts, clock, notify: notifications.notify, ...options.chats });
  const streams = options.openStream ? { openStream: options.openStream } : {};
  const assistant = new Assistant({ session, navigation, toasts, clock, notify: notifications.notify, ...streams });
  const attention = new Attention({
    session,
    navigation,
    toasts,
    clock,
    notify: notifications.notify,
    handoff: assistant,
    follow: (action) => trail.follow(action),
    ...streams,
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
      if (view.get().mode !== "runners") trail.follow(() => navigation.setMode("runners"));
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
  const search = new Search({
    session,
    clock,
    sources: searchSources({ session, navigation, assistant, chats, choosePlace }),
    // The shell draws it: signed in, or the app chats without a sign-in.
    drawn: () => {
      const { phase } = session.get();
      return phase === "signedIn" || (phase === "signedOut" && view.get().chatsOnly);
    },
  });
  navigation.handle({ search: () => search.show() });
  life.add(session.phaseChanged.on(() => search.close()));
  const rootSteps = [
    () => startNavigation({ navigation, commands, sidebar, clock, pickEntry }),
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

  const services: AppServices = {
    ...core,
    updater,
    navigation,
    sidebar,
    search,
    commands,
    notifications,
    aitools,
    chats,
    assistant,
    attention,
    coding,
    computer,
    localAgents,
    rootSteps,
    dispose: () => {
      life.stopAll();
      aitools.dispose();
      computer.dispose();
      core.dispose();
    },
  };
  core.features.set(services);
  return services;
}
