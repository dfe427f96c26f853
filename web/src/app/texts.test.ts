import { describe, expect, it } from "vitest";
import { en } from "../i18n/en";
import { es } from "../i18n/es";
import { ptBR } from "../i18n/pt-BR";
import * as shared from "../i18n/shared";
import * as searchTexts from "../features/navigation/searchMessages";
import * as onboardingTexts from "../features/signin/onboardingMessages";
import * as updateSheetTexts from "../features/updates/sheetMessages";
import * as settingsTexts from "../features/settings/settingsMessages";
import * as elsewhereTexts from "../features/navigation/elsewhereMessages";
import * as customizeTexts from "../features/navigation/customizeMessages";
import * as bannerTexts from "../features/updates/bannerMessages";
import * as boardDetailTexts from "../features/board/detailMessages";
import * as boardFailureTexts from "../features/board/failureMessages";
import * as accountMenuTexts from "./accountMenuMessages";
import type { Catalog, LaterCatalog, Texts } from "../i18n/catalogs";
import { FIRST_FEATURES } from "./features";
import { LATE_FEATURES } from "./lateFeatures";

/**
 * The texts the composition adds (the shared ones, each entry's, then the search palette's, the
 * update sheet's and the settings'), and those a screen, a dialog or a view brings with its
 * module (onboarding, the web places' note, the customize dialog, the updates' banner, the
 * board's views past the overview, the board's failures, the account menu).
 */
const featureTexts: readonly Texts[] = [
  shared,
  ...[...FIRST_FEATURES, ...LATE_FEATURES].flatMap((f) => ("texts" in f ? [f.texts] : [])),
  searchTexts,
  updateSheetTexts,
  settingsTexts,
  onboardingTexts,
  elsewhereTexts,
  customizeTexts,
  bannerTexts,
  boardDetailTexts,
  boardFailureTexts,
  accountMenuTexts,
];

/** A part's texts in a language, loaded when the part loads them later. */
const inLanguage = (texts: Catalog | LaterCatalog) => (typeof texts === "function" ? texts() : Promise.resolve(texts));

describe("the catalogs", () => {
  const all = async (core: object, pick: (t: (typeof featureTexts)[number]) => Catalog | LaterCatalog) =>
    Object.keys(Object.assign({}, core, ...(await Promise.all(featureTexts.map((t) => inLanguage(pick(t))))))).sort();

  it("keeps the three languages on the same keys", async () => {
    const keys = await all(en, (t) => t.en);
    expect(await all(ptBR, (t) => t.ptBR)).toEqual(keys);
    expect(await all(es, (t) => t.es)).toEqual(keys);
  });

  it("the first features' texts carry English only; their other languages load when chosen", () => {
    for (const texts of [shared, ...FIRST_FEATURES.flatMap((f) => ("texts" in f ? [f.texts] : []))]) {
      expect(typeof texts.en).toBe("object");
      expect(typeof texts.es).toBe("function");
      expect(typeof texts.ptBR).toBe("function");
    }
  });

  it("gives each key to one part only", () => {
    // Parts add their texts in any order: a key two parts give would depend on that order.
    const keys = [en, ...featureTexts.map((t) => t.en)].flatMap((part) => Object.keys(part));
    expect(keys.filter((k, i) => keys.indexOf(k) !== i)).toEqual([]);
  });

  it("holds the shared texts and every feature folder's, each once", () => {
    // The test set-up adds these itself, so only this list shows one left out of the page.
    const folders = Object.values(import.meta.glob<Texts>("../features/*/messages.ts", { eager: true }));
    expect(folders).toHaveLength(9);
    expect(new Set(featureTexts)).toEqual(
      new Set([
        shared,
        ...folders,
        searchTexts,
        updateSheetTexts,
        settingsTexts,
        onboardingTexts,
        elsewhereTexts,
        customizeTexts,
        bannerTexts,
        boardDetailTexts,
        boardFailureTexts,
        accountMenuTexts,
      ]),
    );
    expect(featureTexts).toHaveLength(20);
  });
});
