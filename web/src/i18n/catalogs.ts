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

/** A language's texts of a part that loads them when the language is first chosen. */
export type LaterCatalog = () => Promise<Catalog>;

/**
 * A part's texts in the three languages. English is always with the part; the others may be
 * loaded when their language is first chosen, so a part the first view needs carries only English.
 */
export interface Texts {
  en: Catalog;
  es: Catalog | LaterCatalog;
  ptBR: Catalog | LaterCatalog;
}

type Other = Exclude<Locale, "en">;

const known: Record<Locale, Catalog> = { en: { ...coreEn }, es: {}, "pt-BR": {} };
/**
 * Each language's texts still to load, each with its load once it started: the core texts, and
 * those of every part added so far. The parts give each key once, so they may land in any order.
 */
const later: Record<Other, Map<LaterCatalog, Promise<void> | null>> = {
  es: new Map([[() => import("./es").then((m) => m.es), null]]),
  "pt-BR": new Map([[() => import("./pt-BR").then((m) => m.ptBR), null]]),
};
const loaded = new Set<LaterCatalog>();

/** The texts of a language known so far. */
export function catalog(locale: Locale): Catalog {
  return known[locale];
}

/** Whether every text of a language that the parts added so far is here. */
export function hasLocale(locale: Locale): boolean {
  return locale === "en" || later[locale].size === 0;
}

/**
 * Loads the texts of a language not here yet: its core texts and those of every part added so
 * far. A load under way is not started again; one that failed starts again the next time.
 */
export function loadLocale(locale: Locale): Promise<void> {
  if (locale === "en") return Promise.resolve();
  const parts = later[locale];
  const loads = [...parts].map(([part, loading]) => {
    if (loading) return loading;
    loading = part().then(
      (texts) => {
        Object.assign(known[locale], texts);
        parts.delete(part);
        loaded.add(part);
      },
      (error: unknown) => {
        parts.set(part, null);
        throw error;
      },
    );
    parts.set(part, loading);
    return loading;
  });
  return Promise.all(loads).then(() => {});
}

/** Adds a part's texts: English and those given at once now, the others when their language loads. */
export function addTexts(texts: Texts): void {
  Object.assign(known.en, texts.en);
  for (const [locale, part] of [
    ["es", texts.es],
    ["pt-BR", texts.ptBR],
  ] as const) {
    if (typeof part !== "function") Object.assign(known[locale], part);
    else if (!loaded.has(part) && !later[locale].has(part)) later[locale].set(part, null);
  }
}
