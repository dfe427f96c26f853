// What the root does once when it starts: platform marks, keyboard, focus and context menu,
// and inside the app the native listeners and the update timer.
import { errorText, isDesktopApp, isMac, listen, type Unlisten } from "../native";
import { installDragRegions } from "../native/drag";
import { isBackShortcut } from "../lib/trail";
import { runAppCommand } from "./commands";
import type { AppServices } from "./services";

/** Start steps other features add (the desktop bridge, navigation, deep links). */
export type StartHook = (services: AppServices) => (() => void) | void;
const hooks: StartHook[] = [];
export function addStartHook(hook: StartHook): void {
  hooks.push(hook);
}

export function platformName(ua: string): "mac" | "windows" | "linux" {
  return /Mac/.test(ua) ? "mac" : ua.includes("Windows") ? "windows" : "linux";
}

function isTextTarget(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || target.closest("input, textarea") !== null);
}

export function startRoot(services: AppServices): () => void {
  const root = document.documentElement;
  root.dataset.platform = isMac() ? "mac" : platformName(navigator.userAgent);
  const setActive = () => (root.dataset.windowActive = String(document.hasFocus()));
  setActive();
  const stops: (() => void)[] = [];
  const on = <K extends keyof WindowEventMap>(type: K, fn: (e: WindowEventMap[K]) => void) => {
    window.addEventListener(type, fn);
    stops.push(() => window.removeEventListener(type, fn));
  };
  on("focus", setActive);
  on("blur", setActive);
  on("keydown", (e) => {
    if (isBackShortcut(e) && services.trail.back()) e.preventDefault();
  });
  // The page's own context menu only where it helps: text fields and selected text.
  on("contextmenu", (e) => {
    const selected = (window.getSelection()?.toString() ?? "").length > 0;
    if (!isTextTarget(e.target) && !selected) e.preventDefault();
  });
  stops.push(installDragRegions());

  if (isDesktopApp()) {
    const later = (p: Promise<Unlisten>) =>
      void p.then((u) => stops.push(u)).catch((error) => console.error("listen failed:", errorText(error)));
    later(listen("menu://command", (e) => runAppCommand(services, e.payload)));
    stops.push(services.updater.startTimer());
  }
  for (const hook of hooks) {
    const stop = hook(services);
    if (stop) stops.push(stop);
  }
  return () => stops.splice(0).forEach((s) => s());
}
