// The chosen language, its texts, and number formats (dates: lib/times).
import { storage } from "../lib/storage";
import { Store, useStoreState } from "../lib/store";
import { catalog, hasLocale, loadLocale, type MessageKey } from "./catalogs";
import { chooseLocale, formatMessage, readLocaleSetting, type Locale, type LocaleSetting, type Params } from "./locale";

export type { MessageKey };

export const LOCALE_KEY = "desktop.locale";

export interface LanguageState {
  setting: LocaleSetting;
  locale: Locale;
}

function systemLocale(setting: LocaleSetting): Locale {
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  // Stryker disable next-line ArrayDeclaration: a tag no language has is passed over as none
  return chooseLocale(setting, nav?.languages ?? [], nav?.language);
}

export const languageStore = new Store<LanguageState>({ setting: "system", locale: "pt-BR" });

let choice = 0;

/**
 * Chooses the language from the stored setting and sets the root's lang. A language whose texts
 * are not here yet is switched to once they loaded (the promise settles then); English texts
 * stand in if they cannot load.
 */
export function startLanguage(): Promise<void> {
  const setting = readLocaleSetting(storage.get(LOCALE_KEY));
  const locale = systemLocale(setting);
  // Stryker disable next-line UpdateOperator: counted down, the latest choice is as much its own
  const mine = ++choice;
  const apply = () => {
    if (mine !== choice) return;
    languageStore.set({ setting, locale });
    // Stryker disable next-line ConditionalExpression,StringLiteral: the page always has a document; the tools in node have none
    if (typeof document !== "undefined") document.documentElement.lang = locale;
  };
  if (hasLocale(locale)) {
    apply();
    return Promise.resolve();
  }
  return loadLocale(locale).then(apply, (error: unknown) => {
    console.warn(`texts for ${locale} did not load:`, error);
    apply();
  });
}

/**
 * Settles once the chosen language's texts are all here, loading those of the parts added since
 * it was chosen (English stands in for what cannot load). The first view waits for it after the
 * first features added their texts.
 */
export function textsReady(): Promise<void> {
  // Stryker disable next-line ConditionalExpression: with the texts here, choosing again sets the language it already speaks
  if (hasLocale(systemLocale(readLocaleSetting(storage.get(LOCALE_KEY))))) return Promise.resolve();
  return startLanguage();
}

export function setLocaleSetting(setting: LocaleSetting): void {
  storage.set(LOCALE_KEY, setting);
  void startLanguage();
}

export function translate(locale: Locale, key: MessageKey, params?: Params): string {
  const text = catalog(locale)[key] ?? catalog("en")[key] ?? key;
  return formatMessage(text, params, locale);
}

export type T = (key: MessageKey, params?: Params) => string;

export function t(key: MessageKey, params?: Params): string {
  return translate(languageStore.get().locale, key, params);
}

export function useI18n() {
  const { locale, setting } = useStoreState(languageStore);
  const tr: T = (key, params) => translate(locale, key, params);
  return {
    t: tr,
    locale,
    setting,
    number: (n: number) => new Intl.NumberFormat(locale).format(n),
  };
}

export function bytesText(locale: Locale, bytes: number): string {
  const units = ["B", "KB", "MB", "GB"];
  let v = bytes;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  // Stryker disable next-line ConditionalExpression: a count of bytes is whole, with no fraction to show
  return `${new Intl.NumberFormat(locale, { maximumFractionDigits: i === 0 ? 0 : 1 }).format(v)} ${units[i]}`;
}
