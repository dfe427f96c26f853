// What navigation installs when the interface starts: the keyboard everywhere; inside the app
// also the tray's "navigate", the "menu://command" event and the deep links.
import { isDesktopApp, isMac, listenUntilStopped } from "../../native";
import type { Clock } from "../../lib/clock";
import { Stops } from "../../lib/stops";
import type { AppSession } from "../../session/appSession";
import type { AppCommands } from "./commands";
import { takeDeepLinks } from "./deepLinks";
import type { Navigation } from "./navigation";
import { commandShortcuts } from "./shortcuts";
import type { Sidebar } from "./sidebar";

export interface NavigationRootDeps {
  session: AppSession;
  navigation: Navigation;
  commands: AppCommands;
  sidebar: Sidebar;
  clock: Clock;
  pickEntry(index: number): void;
}

export function startNavigation(d: NavigationRootDeps): () => void {
  const stops = new Stops();
  const onKey = commandShortcuts({ session: d.session, commands: d.commands, sidebar: d.sidebar, pickEntry: d.pickEntry, mac: isMac() });
  window.addEventListener("keydown", onKey);
  stops.add(() => window.removeEventListener("keydown", onKey));
  if (isDesktopApp()) {
    stops.add(listenUntilStopped("navigate", (e) => typeof e.payload === "string" && d.navigation.trayChoice(e.payload)));
    stops.add(listenUntilStopped("menu://command", (e) => typeof e.payload === "string" && d.commands.run(e.payload)));
    const take = () => void takeDeepLinks(d.session, d.navigation, d.clock);
    stops.add(listenUntilStopped("deeplink://pending", take));
    take();
  }
  return () => stops.stopAll();
}
