import { describe, expect, it } from "vitest";
import { chooseLocale, formatMessage, LOCALE_NAMES, readLocaleSetting } from "./locale";
import { translate, type MessageKey } from "./i18n";
import { catalog } from "./catalogs";

describe("language choice", () => {
  it.each([
    ["stored French reads as system", readLocaleSetting("fr"), ["en-US"], "en-US", "en"],
    ["stored code wins over the desktop", readLocaleSetting("es"), ["en-US"], "en-US", "es"],
    ["French then German fall back to pt-BR", "system", ["fr-FR", "de-DE"], "fr-FR", "pt-BR"],
    ["European Portuguese gives pt-BR", "system", ["pt-PT"], "pt-PT", "pt-BR"],
    ["Portuguese before English", "system", ["pt-PT", "en"], undefined, "pt-BR"],
    ["British English with an underscore", "system", ["en_GB"], undefined, "en"],
    ["Latin-American Spanish", "system", ["es-419"], undefined, "es"],
    ["first match wins in order", "system", ["de", "ES-mx", "en"], undefined, "es"],
    ["the language after the list", "system", [], "EN", "en"],
    ["nothing at all", "system", [], undefined, "pt-BR"],
  ] as const)("%s", (_name, setting, languages, language, expected) => {
    expect(chooseLocale(setting, languages, language)).toBe(expected);
  });

  it("names each language in itself", () => {
    expect(LOCALE_NAMES).toEqual({ "pt-BR": "Português (Brasil)", en: "English", es: "Español" });
  });

  it("reads only system or a catalog code", () => {
    expect(["system", "pt-BR", "en", "es", "pt", "EN", "", null].map((v) => readLocaleSetting(v))).toEqual([
      "system",
      "pt-BR",
      "en",
      "es",
      "system",
      "system",
      "system",
      "system",
    ]);
  });
});

describe("message formatting", () => {
  const text = "{n, plural, =0 {No files} one {# file} other {# files}} in {place}";
  it.each([
    [0, "en", "No files in {place}"],
    [1, "en", "1 file in {place}"],
    [2, "en", "2 files in {place}"],
    [1234, "en", "1,234 files in {place}"],
    [1234, "pt-BR", "1.234 files in {place}"],
  ] as const)("n=%s in %s", (n, locale, expected) => {
    expect(formatMessage(text, { n }, locale)).toBe(expected);
  });

  it("fills given placeholders and leaves the others", () => {
    expect(formatMessage("{a} and {b}", { a: "x" }, "en")).toBe("x and {b}");
    expect(formatMessage("{a} and {b}", undefined, "en")).toBe("{a} and {b}");
  });

  it("falls back to other, then to nothing, and nests placeholders in branches", () => {
    expect(formatMessage("{n, plural, other {# left for {who}}}", { n: 3, who: "you" }, "en")).toBe("3 left for you");
    expect(formatMessage("[{n, plural, one {one}}]", { n: 5 }, "en")).toBe("[]");
  });

  // How a translator may write a plural block, and what is no block at all.
  it.each<[string, Record<string, string | number>, string]>([
    ["{ count , plural , one {# file} other {# files} }", { count: 2 }, "2 files"],
    ["{count,plural,=0{none}=10{ten}other{# files}}", { count: 10 }, "ten"],
    ["{count,plural,=0{none}=10{ten}other{# files}}", { count: 0 }, "none"],
    // A count with no branch of its own and none of its category reads as "other".
    ["{n, plural, =0 {none} other {# files}}", { n: 1 }, "1 files"],
    ["{who} has {n, plural, one {# file} other {# files}}", { who: "Ana", n: 1 }, "Ana has 1 file"],
    // A branch that is none of the categories spoils the block: it reads as nothing.
    ["[{n, plural, some {x} other {y}}]", { n: 2 }, "[]"],
    // A block never closed, and one for a count not given, stay as written.
    ["{n, plural, one {# file} other {# files}", { n: 2 }, "{n, plural, one {# file} other {# files}"],
    ["{n, plural, one {# file}} of {m}", { m: 3 }, "{n, plural, one {# file}} of 3"],
  ])("%j with %j reads %j", (text, params, read) => {
    expect(formatMessage(text, params, "en")).toBe(read);
  });

  it("uses the language's plural categories", () => {
    // Portuguese (Brazil) puts 0 in "one"; English does not.
    const t = "{n, plural, one {one} other {other}}";
    expect(formatMessage(t, { n: 0 }, "pt-BR")).toBe("one");
    expect(formatMessage(t, { n: 0 }, "en")).toBe("other");
  });

  it("falls back to English for a key a catalog lacks", () => {
    const es = catalog("es");
    const missing = (Object.keys(catalog("en")) as MessageKey[]).find((k) => !(k in es));
    if (missing) expect(translate("es", missing)).toBe(catalog("en")[missing]);
    expect(translate("es", "about.cleared", { n: 2 })).toBe("Se borraron 2 ajustes guardados.");
  });

  it.each([
    [1, "Cleared 1 stored setting."],
    [3, "Cleared 3 stored settings."],
  ])("the About page's clearing count %s", (n, expected) => {
    expect(translate("en", "about.cleared", { n })).toBe(expected);
  });
});
