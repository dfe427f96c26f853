// What the root does once when it starts: platform marks, focus, its ring and context menu, window
// handles (`startFrame`); then, once the features loaded, every feature's root step (keyboard,
// native listeners, the update timer).
import { isMac } from "../native";
import { installDragRegions } from "../native/drag";
import { isBackShortcut } from "../lib/trail";
import { Stops } from "../lib/stops";
import { trackFocusSource } from "../ui/focusSource";
import { keyIsForHandler } from "../ui/modalLayer";
import type { AppServices } from "./compose";
import type { CoreServices } from "./core";

export function platformName(ua: string): "mac" | "windows" | "linux" {
  return /Mac/.test(ua) ? "mac" : ua.includes("Windows") ? "windows" : "linux";
}

function isTextTarget(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || target.closest("input, textarea") !== null);
}

/** The frame's own steps; they need only the first services. */
export function startFrame(services: CoreServices): () => void {
  const root = document.documentElement;
  root.dataset.platform = isMac() ? "mac" : platformName(navigator.userAgent);
  const setActive = () => (root.dataset.windowActive = String(document.hasFocus()));
  setActive();
  const stops = new Stops();
  const on = <K extends keyof WindowEventMap>(type: K, fn: (e: WindowEventMap[K]) => void) => {
    window.addEventListener(type, fn);
    stops.add(() => window.removeEventListener(type, fn));
  };
  on("focus", setActive);
  on("blur", setActive);
  on("keydown", (e) => {
    if (isBackShortcut(e) && keyIsForHandler(e) && services.trail.back()) e.preventDefault();
  });
  // The page's own context menu only where it helps: text fields and selected text.
  on("contextmenu", (e) => {
    const selected = (window.getSelection()?.toString() ?? "").length > 0;
    if (!isTextTarget(e.target) && !selected) e.preventDefault();
  });
  stops.add(installDragRegions());
  stops.add(trackFocusSource());
  return () => stops.stopAll();
}

/** Features' root steps: every feature's (`rootSteps`), or those of the features composed in one step. */
export function startFeatures(steps: readonly (() => () => void)[]): () => void {
  const stops = new Stops();
  for (const step of steps) stops.add(step());
  return () => stops.stopAll();
}

/** Both, at once. */
export function startRoot(services: AppServices): () => void {
  const frame = startFrame(services);
  const features = startFeatures(services.rootSteps);
  return () => {
    features();
    frame();
  };
}
