// A fresh page for component tests: empty storage, English texts, no native side, new services.
import { makeServices } from "../app/compose";
import { type AppServices } from "../app/services";
import { startLanguage } from "../i18n/i18n";
import { ManualClock } from "../lib/clock";
import { asBrowser } from "./setup";

export function freshEnglishPage(): AppServices {
  localStorage.clear();
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
  asBrowser();
  return makeServices({ clock: new ManualClock() });
}
