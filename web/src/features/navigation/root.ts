// What navigation installs when the interface starts: the keyboard everywhere; inside the app
// also the tray's "navigate" and the "menu://command" event. The deep links are taken by the
// desktop bridge's set-up, once AI-tool calls are listened to (features/aitools).
import { isDesktopApp, isMac, listenUntilStopped } from "../../native";
import type { Clock } from "../../lib/clock";
import { Stops } from "../../lib/stops";
import { whenIdle } from "../../lib/idle";
import { Late } from "../../lib/late";
import type { CommandQueue } from "./commandQueue";
import type { Navigation } from "./navigation";
import type { Sidebar } from "./sidebar";

export interface NavigationRootDeps {
  navigation: Navigation;
  commands: CommandQueue;
  sidebar: Sidebar;
  clock: Clock;
  pickEntry(index: number): void;
}

/** A key handler whose code loads when first needed, and the load itself (for an idle moment). */
export interface LateKeys {
  onKey(e: KeyboardEvent): void;
  load(): void;
}

/**
 * The window's keyboard handling, its module loaded at the first key or once the page is idle:
 * keys pressed before it is here wait, in their order, and are handled when it comes (a key's
 * own default action, a scroll for an arrow, has happened by then). A load that failed is tried
 * again at the next key, the keys still waiting handled with it.
 */
export function lateKeys(load: () => Promise<(e: KeyboardEvent) => void>, here: ((e: KeyboardEvent) => void) | null = null): LateKeys {
  const handler = new Late(load, "the keyboard's handling");
  if (here) handler.arrive(here);
  return { onKey: (e) => handler.use((handle) => handle(e)), load: () => void handler.load() };
}

type Keyboard = typeof import("./shortcuts");
/** The keyboard's module, once here: a root started after it handles keys at once. */
let keyboard: Keyboard | null = null;
export const loadKeyboard = (): Promise<Keyboard> => import("./shortcuts").then((m) => (keyboard = m));

export function startNavigation(d: NavigationRootDeps): () => void {
  const stops = new Stops();
  const handler = ({ commandShortcuts }: Keyboard) =>
    commandShortcuts({ view: d.navigation.view, commands: d.commands, sidebar: d.sidebar, pickEntry: d.pickEntry, mac: isMac() });
  const keys = lateKeys(() => loadKeyboard().then(handler), keyboard && handler(keyboard));
  window.addEventListener("keydown", keys.onKey);
  stops.add(() => window.removeEventListener("keydown", keys.onKey));
  stops.add(
    whenIdle(() => {
      keys.load();
      void d.commands.load();
    }),
  );
  if (isDesktopApp()) {
    stops.add(listenUntilStopped("navigate", (e) => typeof e.payload === "string" && d.navigation.trayChoice(e.payload)));
    stops.add(listenUntilStopped("menu://command", (e) => typeof e.payload === "string" && d.commands.run(e.payload)));
  }
  return () => stops.stopAll();
}
