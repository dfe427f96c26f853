// Language choice and message formatting for the three catalogs.
import { intlFormat } from "../lib/intlFormats";

export const LOCALES = ["pt-BR", "en", "es"] as const;
export type Locale = (typeof LOCALES)[number];
export type LocaleSetting = "system" | Locale;

// Stryker disable next-line ObjectLiteral,StringLiteral: made once as the module loads, before a mutation run's change; the language test states each name
export const LOCALE_NAMES: Record<Locale, string> = { "pt-BR": "Português (Brasil)", en: "English", es: "Español" };

/** The stored setting; anything but "system" or a catalog code reads as "system". */
export function readLocaleSetting(stored: string | null): LocaleSetting {
  return LOCALES.find((locale) => locale === stored) ?? "system";
}

/** The catalog for a setting; "system" walks the preferred languages, then the language. */
export function chooseLocale(setting: LocaleSetting, languages: readonly string[], language: string | undefined): Locale {
  if (setting !== "system") return setting;
  for (const tag of language ? [...languages, language] : languages) {
    const primary = tag.toLowerCase().split(/[-_]/)[0];
    if (primary === "pt") return "pt-BR";
    if (primary === "en") return "en";
    if (primary === "es") return "es";
  }
  return "pt-BR";
}

export type Params = Record<string, string | number>;

function category(locale: Locale, n: number): string {
  return intlFormat(Intl.PluralRules, locale).select(n);
}

function numberText(locale: Locale, n: number): string {
  return intlFormat(Intl.NumberFormat, locale).format(n);
}

/** Finds the block that closes at the matching "}" from `start` (just past an opening "{"). */
function closing(text: string, start: number): number {
  let depth = 1;
  // Stryker disable next-line EqualityOperator: past the end there is no brace to read
  for (let i = start; i < text.length; i++) {
    if (text[i] === "{") depth++;
    else if (text[i] === "}" && --depth === 0) return i;
  }
  return -1;
}

function pluralBranches(body: string): Map<string, string> | null {
  const branches = new Map<string, string>();
  let i = 0;
  // Stryker disable next-line EqualityOperator: at the end the next line stops it
  while (i < body.length) {
    // Stryker disable next-line ConditionalExpression,EqualityOperator: past the end there is no space to read
    while (i < body.length && /\s/.test(body[i])) i++;
    if (i >= body.length) break;
    const m = /^(=\d+|zero|one|two|few|many|other)\s*\{/.exec(body.slice(i));
    if (!m) return null;
    const open = i + m[0].length;
    const end = closing(body, open);
    // Stryker disable next-line ConditionalExpression,EqualityOperator: the block's body closes every brace it opens, so a branch's closes in it
    if (end < 0) return null;
    branches.set(m[1], body.slice(open, end));
    i = end + 1;
  }
  return branches;
}

/** Fills a catalog text: plural blocks first, then `{name}` placeholders that have a parameter. */
export function formatMessage(text: string, params: Params | undefined, locale: Locale): string {
  if (!params) return text;
  let out = "";
  let i = 0;
  // Stryker disable next-line EqualityOperator: at the end the next line finds no brace and stops
  while (i < text.length) {
    // Stryker disable next-line StringLiteral: reading on a character at a time finds the same blocks
    const open = text.indexOf("{", i);
    if (open < 0) break;
    const m = /^\{\s*(\w+)\s*,\s*plural\s*,/.exec(text.slice(open));
    // Stryker disable next-line UnaryOperator: without a block the next line reads no further
    const end = m ? closing(text, open + 1) : -1;
    // Stryker disable next-line EqualityOperator: a closing brace lies past its opening one, never at 0
    if (!m || end < 0 || !(m[1] in params)) {
      out += text.slice(i, open + 1);
      i = open + 1;
      continue;
    }
    const n = Number(params[m[1]]);
    const branches = pluralBranches(text.slice(open + m[0].length, end));
    const chosen = branches?.get(`=${n}`) ?? branches?.get(category(locale, n)) ?? branches?.get("other") ?? "";
    out += text.slice(i, open) + chosen.replace(/#/g, numberText(locale, n));
    i = end + 1;
  }
  out += text.slice(i);
  return out.replace(/\{(\w+)\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole));
}
