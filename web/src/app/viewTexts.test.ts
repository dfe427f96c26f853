// @vitest-environment jsdom
// The texts of what the first view does not draw come with its module (a dialog, a note, a view
// past the overview) or with the rest of the features (the settings): loading it adds them.
import { describe, expect, it, vi } from "vitest";
import * as elsewhereTexts from "../features/navigation/elsewhereMessages";
import * as customizeTexts from "../features/navigation/customizeMessages";
import * as bannerTexts from "../features/updates/bannerMessages";
import * as boardDetailTexts from "../features/board/detailMessages";
import * as boardFailureTexts from "../features/board/failureMessages";
import { BlockFailure } from "../features/board/Overview";
import * as settingsTexts from "../features/settings/settingsMessages";
import * as accountMenuTexts from "./accountMenuMessages";
import { boardViews } from "../features/board/views";
import { AccountMenu, CustomizeSidebar, UpdateBanner } from "./Shell";
import { Elsewhere, ElsewhereNote } from "./ViewHost";
import { freshEnglishPage } from "../test/page";

const added = vi.hoisted((): unknown[] => []);
vi.mock("../i18n/catalogs", async (importOriginal) => {
  const catalogs = await importOriginal<typeof import("../i18n/catalogs")>();
  return {
    ...catalogs,
    addTexts: (texts: Parameters<typeof catalogs.addTexts>[0]) => {
      added.push(texts);
      catalogs.addTexts(texts);
    },
  };
});

const view = (v: { load(): Promise<unknown> } | undefined) => () => v!.load();

describe("texts that come after the first view", () => {
  it.each([
    ["the web places' note", () => Elsewhere.load(), elsewhereTexts],
    ["the note beside a list", () => ElsewhereNote.load(), elsewhereTexts],
    ["the customize dialog", () => CustomizeSidebar.load(), customizeTexts],
    ["the updates' banner", () => UpdateBanner.load(), bannerTexts],
    ["the account menu", () => AccountMenu.load(), accountMenuTexts],
    ["the decisions", view(boardViews.sections?.decisions), [boardDetailTexts, boardFailureTexts]],
    ["the activity", view(boardViews.sections?.activity), [boardDetailTexts, boardFailureTexts]],
    ["a decision's pane", view(boardViews.targets?.decision), boardDetailTexts],
    ["a session's pane", view(boardViews.targets?.session), boardDetailTexts],
    ["the overview's failures", () => BlockFailure.load(), boardFailureTexts],
  ])("%s brings its texts with its module", async (_, load, texts) => {
    added.length = 0;
    await load();
    expect(added).toEqual(expect.arrayContaining([texts].flat()));
  });

  it("the rest of the features bring the settings' texts", () => {
    added.length = 0;
    freshEnglishPage().dispose();
    expect(added).toContain(settingsTexts);
  });
});
