// The appearance setting: the page root's class and, inside the app, the window theme.
import { setWindowTheme } from "../native";
import { storage } from "./storage";
import { Store } from "./store";

export type Appearance = "system" | "light" | "dark";
export const APPEARANCE_KEY = "desktop.appearance";

export function readAppearance(): Appearance {
  const v = storage.get(APPEARANCE_KEY);
  return v === "light" || v === "dark" ? v : "system";
}

export function isDark(appearance: Appearance, systemPrefersDark: boolean): boolean {
  return appearance === "dark" || (appearance === "system" && systemPrefersDark);
}

/** The appearance setting as the screens that show the choice read it. */
export const appearanceStore = new Store<Appearance>("system");

function systemDarkQuery(): MediaQueryList | null {
  return typeof matchMedia === "function" ? matchMedia("(prefers-color-scheme: dark)") : null;
}

function apply(appearance: Appearance): void {
  const dark = isDark(appearance, systemDarkQuery()?.matches ?? false);
  document.documentElement.classList.toggle("light", !dark);
  document.documentElement.classList.toggle("dark", dark);
  setWindowTheme(appearance === "system" ? null : appearance);
}

/** Applies the stored appearance now and whenever the desktop's preference changes. */
export function startAppearance(): () => void {
  appearanceStore.set(readAppearance());
  apply(appearanceStore.get());
  const query = systemDarkQuery();
  const onChange = () => apply(appearanceStore.get());
  query?.addEventListener("change", onChange);
  return () => query?.removeEventListener("change", onChange);
}

export function setAppearance(value: Appearance): void {
  storage.set(APPEARANCE_KEY, value);
  appearanceStore.set(value);
  apply(value);
}
