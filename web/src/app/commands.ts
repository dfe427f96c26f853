// The table of application commands, shared by the "menu://command" event, shortcuts and menus.
// Features add their own commands with `registerAppCommand`; an unknown id does nothing.
import { setAppearance } from "../lib/appearance";
import type { AppServices } from "./services";

type AppCommand = (services: AppServices) => void;
const table = new Map<string, AppCommand>([
  ["theme-system", () => setAppearance("system")],
  ["theme-light", () => setAppearance("light")],
  ["theme-dark", () => setAppearance("dark")],
  ["check-updates", (s) => void s.updater.checkForUpdates(true)],
  ["settings", (s) => s.openSettings("ai-tools")],
  ["ai-tools", (s) => s.openSettings("ai-tools")],
  ["computer-use", (s) => s.openSettings("computer-use")],
  ["about", (s) => s.openSettings("about")],
]);

export function registerAppCommand(id: string, run: AppCommand): void {
  table.set(id, run);
}

export function runAppCommand(services: AppServices, id: string): void {
  table.get(id)?.(services);
}
