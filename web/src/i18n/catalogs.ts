// The texts the page knows so far. The core texts in English are always here; the other
// languages' core texts load when first chosen, and each feature adds its own texts when the
// composition loads it (`addTexts`), so the first screen carries only what it shows.
import { en as coreEn } from "./en";
import type { Locale } from "./locale";

/**
 * Every text key of the page. The core keys are here; a feature adds its keys to this
 * interface from its own `messages.ts`, so `t()` knows them without this folder importing it.
 */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type -- the features merge their keys in
export interface Messages extends Record<keyof typeof coreEn, string> {}
export type MessageKey = keyof Messages;
export type Catalog = Partial<Record<MessageKey, string>>;

/** A part's texts in the three languages. */
export interface Texts {
  en: Catalog;
  es: Catalog;
  ptBR: Catalog;
}

const known: Record<Locale, Catalog> = { en: { ...coreEn }, es: {}, "pt-BR": {} };
const coreLoaders: Record<Exclude<Locale, "en">, () => Promise<Catalog>> = {
  es: () => import("./es").then((m) => m.es),
  "pt-BR": () => import("./pt-BR").then((m) => m.ptBR),
};
const coreLoaded = new Map<Locale, Promise<void>>([["en", Promise.resolve()]]);
const coreReady = new Set<Locale>(["en"]);

/** The texts of a language known so far. */
export function catalog(locale: Locale): Catalog {
  return known[locale];
}

/** Whether the core texts of a language are here. */
export function hasLocale(locale: Locale): boolean {
  return coreReady.has(locale);
}

/** Loads the core texts of a language; the same promise every time. */
export function loadLocale(locale: Locale): Promise<void> {
  let loading = coreLoaded.get(locale);
  if (!loading) {
    loading = coreLoaders[locale as Exclude<Locale, "en">]().then((texts) => {
      // A feature's texts added meanwhile stay: the core ones go under them.
      known[locale] = { ...texts, ...known[locale] };
      coreReady.add(locale);
    });
    // A chunk that fails to load is asked for again the next time.
    loading.catch(() => coreLoaded.delete(locale));
    coreLoaded.set(locale, loading);
  }
  return loading;
}

/** Adds a part's texts in every language. */
export function addTexts(texts: Texts): void {
  Object.assign(known.en, texts.en);
  Object.assign(known.es, texts.es);
  Object.assign(known["pt-BR"], texts.ptBR);
}
