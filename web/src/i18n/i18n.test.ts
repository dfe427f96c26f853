// @vitest-environment jsdom
// The language the page speaks: the stored setting or the desktop's languages, switched to once
// its texts are here, English standing in for texts that cannot load.
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type I18n = typeof import("./i18n");

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

/** The module as a page has it at first: only the English texts here. */
async function freshI18n(): Promise<I18n> {
  vi.resetModules();
  return import("./i18n");
}

const desktop = (languages: string[], language?: string) => vi.stubGlobal("navigator", { languages, language });

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.doUnmock("./es");
  vi.doUnmock("./pt-BR");
  vi.restoreAllMocks();
  document.documentElement.lang = "";
});

describe("the language chosen", () => {
  it.each<[string, string | null, string[], string | undefined, string, string]>([
    ["a stored language over the desktop's", "es", ["en-US"], "en-US", "es", "es"],
    ["the desktop's first known language", "system", ["de-DE", "en-GB", "es"], "de-DE", "system", "en"],
    ["the desktop's language after its list", null, [], "es-AR", "system", "es"],
    ["a stored setting that is no language", "fr", ["en-US"], undefined, "system", "en"],
    ["Portuguese when the desktop names none known", null, ["de"], "fr", "system", "pt-BR"],
  ])("%s", async (_name, stored, languages, language, setting, chosen) => {
    desktop(languages, language);
    if (stored !== null) localStorage.setItem("desktop.locale", stored);
    const i18n = await import("./i18n");
    await i18n.startLanguage();
    expect(i18n.languageStore.get()).toEqual({ setting, locale: chosen });
    expect(document.documentElement.lang).toBe(chosen);
  });

  it("Portuguese in a program without a navigator", async () => {
    const kept = Object.getOwnPropertyDescriptor(globalThis, "navigator");
    Reflect.deleteProperty(globalThis, "navigator");
    try {
      const i18n = await import("./i18n");
      await i18n.startLanguage();
      expect(i18n.languageStore.get()).toEqual({ setting: "system", locale: "pt-BR" });
    } finally {
      if (kept) Object.defineProperty(globalThis, "navigator", kept);
    }
  });

  it("a setting picked is stored and spoken at once", async () => {
    const i18n = await import("./i18n");
    i18n.setLocaleSetting("es");
    expect(localStorage.getItem("desktop.locale")).toBe("es");
    expect(i18n.languageStore.get()).toEqual({ setting: "es", locale: "es" });
    expect(i18n.t("shell.account.signOut")).toBe("Cerrar sesión");
    i18n.setLocaleSetting("en");
    expect(i18n.t("shell.account.signOut")).toBe("Sign out");
  });

  it("a view speaks the language picked, its numbers too", async () => {
    const i18n = await import("./i18n");
    i18n.setLocaleSetting("pt-BR");
    const { result } = renderHook(() => i18n.useI18n());
    expect([result.current.t("shell.account.signOut"), result.current.number(1234.5), result.current.setting]).toEqual([
      "Sair",
      "1.234,5",
      "pt-BR",
    ]);
    act(() => i18n.setLocaleSetting("en"));
    expect([result.current.t("shell.account.signOut"), result.current.number(1234.5), result.current.locale]).toEqual([
      "Sign out",
      "1,234.5",
      "en",
    ]);
  });

  it("a text no language has reads as its key", async () => {
    const { translate } = await import("./i18n");
    expect(translate("es", "no.such.text" as never)).toBe("no.such.text");
  });
});

describe("a language whose texts are not here yet", () => {
  it("is switched to once they loaded, and the first view waits for them", async () => {
    const es = deferred<Record<string, string>>();
    vi.doMock("./es", async () => ({ es: await es.promise }));
    const i18n = await freshI18n();
    localStorage.setItem("desktop.locale", "es");
    let ready = false;
    const waited = i18n.textsReady().then(() => (ready = true));
    await Promise.resolve();
    expect(ready).toBe(false);
    expect(i18n.languageStore.get()).toEqual({ setting: "system", locale: "pt-BR" });
    expect(document.documentElement.lang).toBe("");
    es.resolve({ "shell.account.signOut": "Salir" });
    await waited;
    expect(i18n.languageStore.get()).toEqual({ setting: "es", locale: "es" });
    expect(document.documentElement.lang).toBe("es");
    expect(i18n.t("shell.account.signOut")).toBe("Salir");
    // Here now: the next wait settles at once.
    await i18n.textsReady();
  });

  it("loses to a language chosen while they load", async () => {
    const es = deferred<Record<string, string>>();
    vi.doMock("./es", async () => ({ es: await es.promise }));
    const i18n = await freshI18n();
    localStorage.setItem("desktop.locale", "es");
    const first = i18n.startLanguage();
    i18n.setLocaleSetting("en");
    expect(i18n.languageStore.get()).toEqual({ setting: "en", locale: "en" });
    es.resolve({ "shell.account.signOut": "Salir" });
    await first;
    expect(i18n.languageStore.get()).toEqual({ setting: "en", locale: "en" });
    expect(document.documentElement.lang).toBe("en");
  });

  it("that cannot load is spoken still, with the English texts standing in", async () => {
    vi.doMock("./pt-BR", async () => {
      throw new Error("chunk failed");
    });
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    desktop(["pt-BR"]);
    const i18n = await freshI18n();
    await i18n.startLanguage();
    expect(i18n.languageStore.get()).toEqual({ setting: "system", locale: "pt-BR" });
    expect(document.documentElement.lang).toBe("pt-BR");
    expect(i18n.t("shell.account.signOut")).toBe("Sign out");
    expect(warned.mock.calls).toEqual([["texts for pt-BR did not load:", expect.any(Error)]]);
  });
});

describe("a size in bytes", () => {
  it.each<[number, string, string]>([
    [0, "en", "0 B"],
    [1023, "en", "1,023 B"],
    [1024, "en", "1 KB"],
    [1536, "en", "1.5 KB"],
    [1280, "en", "1.3 KB"],
    [1536, "pt-BR", "1,5 KB"],
    [1_572_864, "es", "1,5 MB"],
    [5 * 1024 ** 3, "en", "5 GB"],
    // Past the largest unit it counts on in it.
    [2048 * 1024 ** 3, "en", "2,048 GB"],
  ])("%d in %s reads %j", async (bytes, locale, text) => {
    const { bytesText } = await import("./i18n");
    expect(bytesText(locale as "en", bytes)).toBe(text);
  });
});
