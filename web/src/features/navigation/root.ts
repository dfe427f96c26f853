// What navigation installs when the interface starts: the keyboard everywhere; inside the app
// also the tray's "navigate" and the "menu://command" event. The deep links are taken by the
// desktop bridge's set-up, once AI-tool calls are listened to (features/aitools).
import { isDesktopApp, isMac, listenUntilStopped } from "../../native";
import type { Clock } from "../../lib/clock";
import { Stops } from "../../lib/stops";
import type { AppCommands } from "./commands";
import type { Navigation } from "./navigation";
import { commandShortcuts } from "./shortcuts";
import type { Sidebar } from "./sidebar";

export interface NavigationRootDeps {
  navigation: Navigation;
  commands: AppCommands;
  sidebar: Sidebar;
  clock: Clock;
  pickEntry(index: number): void;
}

export function startNavigation(d: NavigationRootDeps): () => void {
  const stops = new Stops();
  const onKey = commandShortcuts({
    view: d.navigation.view,
    commands: d.commands,
    sidebar: d.sidebar,
    pickEntry: d.pickEntry,
    mac: isMac(),
  });
  window.addEventListener("keydown", onKey);
  stops.add(() => window.removeEventListener("keydown", onKey));
  if (isDesktopApp()) {
    stops.add(listenUntilStopped("navigate", (e) => typeof e.payload === "string" && d.navigation.trayChoice(e.payload)));
    stops.add(listenUntilStopped("menu://command", (e) => typeof e.payload === "string" && d.commands.run(e.payload)));
  }
  return () => stops.stopAll();
}
