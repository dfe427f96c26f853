// @vitest-environment jsdom
// The composition of the page as its start makes it: every feature's texts in the catalogs, every
// feature's hooks on the session. The test set-up adds every text itself, so the catalogs are
// watched here for what the composition adds.
import { describe, expect, it, vi } from "vitest";
import { ManualClock } from "../lib/clock";
import * as catalogs from "../i18n/catalogs";
import * as shared from "../i18n/shared";
import { composeFeatures, type AppServices } from "./compose";
import { makeCore } from "./core";

vi.mock("../i18n/catalogs", async (actual) => {
  const real = await actual<typeof catalogs>();
  return { ...real, addTexts: vi.fn(real.addTexts) };
});

describe("the composition", () => {
  it("adds the shared texts and every feature's to the catalogs, and attaches every feature's hooks once, in order", () => {
    const core = makeCore<AppServices>({ clock: new ManualClock() });
    const attached: string[] = [];
    const attach = core.session.attach.bind(core.session);
    core.session.attach = (parts) => {
      attached.push(...parts.map((p) => p.name));
      attach(parts);
    };
    vi.mocked(catalogs.addTexts).mockClear();
    composeFeatures(core).dispose();

    const added = vi.mocked(catalogs.addTexts).mock.calls.map(([texts]) => texts);
    expect(added).toContain(shared);
    expect(added).toHaveLength(10);
    expect(added.map((texts) => texts.en)).toContainEqual(expect.objectContaining({ "computer.step.vm": "Agents VM" }));
    expect(attached).toEqual(["notifications", "chats", "assistant", "attention", "computer", "localAgents"]);
  });
});
