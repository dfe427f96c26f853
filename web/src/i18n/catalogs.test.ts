// A part's texts in the other languages load when their language does, once; the language is
// not here until they are.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Catalog } from "./catalogs";

let catalogs: typeof import("./catalogs");
beforeEach(async () => {
  vi.resetModules();
  catalogs = await import("./catalogs");
});

const texts = (text: string) => ({ "test.hello": text }) as Catalog;

describe("a part's texts in the other languages", () => {
  it("load with their language, once, and only that language's", async () => {
    const es = vi.fn(async () => texts("Hola"));
    const ptBR = vi.fn(async () => texts("Olá"));
    const part = { en: texts("Hello"), es, ptBR };
    catalogs.addTexts(part);
    expect(catalogs.catalog("en")).toMatchObject(texts("Hello"));
    expect(catalogs.hasLocale("en")).toBe(true);
    expect(catalogs.hasLocale("es")).toBe(false);
    // Asked twice while it loads, and for English, which is always here.
    await Promise.all([catalogs.loadLocale("es"), catalogs.loadLocale("es"), catalogs.loadLocale("en")]);
    expect(catalogs.hasLocale("es")).toBe(true);
    expect(catalogs.catalog("es")).toMatchObject(texts("Hola"));
    expect(catalogs.catalog("es")["shell.account.signOut" as never]).toBe("Cerrar sesión");
    // Added again, and the language loaded again: nothing is fetched twice.
    catalogs.addTexts(part);
    expect(catalogs.hasLocale("es")).toBe(true);
    await catalogs.loadLocale("es");
    expect(es).toHaveBeenCalledTimes(1);
    expect(ptBR).not.toHaveBeenCalled();
    expect(catalogs.hasLocale("pt-BR")).toBe(false);
  });

  it("a part added after its language loaded makes it wait again; a load that failed is tried again", async () => {
    await catalogs.loadLocale("pt-BR");
    expect(catalogs.hasLocale("pt-BR")).toBe(true);
    const ptBR = vi.fn().mockRejectedValueOnce(new Error("chunk failed")).mockResolvedValue(texts("Olá"));
    catalogs.addTexts({ en: texts("Hello"), es: texts("Hola"), ptBR });
    expect(catalogs.catalog("es")).toMatchObject(texts("Hola"));
    expect(catalogs.hasLocale("pt-BR")).toBe(false);
    await expect(catalogs.loadLocale("pt-BR")).rejects.toThrow("chunk failed");
    expect(catalogs.hasLocale("pt-BR")).toBe(false);
    await catalogs.loadLocale("pt-BR");
    expect(catalogs.hasLocale("pt-BR")).toBe(true);
    expect(catalogs.catalog("pt-BR")).toMatchObject(texts("Olá"));
    expect(catalogs.catalog("pt-BR")["shell.account.signOut" as never]).toBe("Sair");
    expect(ptBR).toHaveBeenCalledTimes(2);
  });
});
