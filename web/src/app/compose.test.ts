// @vitest-environment jsdom
// The composition of the page as its start makes it: every feature's texts in the catalogs, every
// feature's hooks on the session. The test set-up adds every text itself, so the catalogs are
// watched here for what the composition adds.
import { describe, expect, it, vi } from "vitest";
import { ManualClock } from "../lib/clock";
import * as catalogs from "../i18n/catalogs";
import * as shared from "../i18n/shared";
import { composeRest, type AppServices, type FirstServices } from "./compose";
import { composeFirst } from "./composeFirst";
import { makeCore } from "./core";

vi.mock("../i18n/catalogs", async (actual) => {
  const real = await actual<typeof catalogs>();
  return { ...real, addTexts: vi.fn(real.addTexts) };
});

describe("the composition", () => {
  it("adds the shared texts and every feature's to the catalogs, and attaches every feature's hooks once, in order, in two steps", () => {
    const core = makeCore<AppServices, FirstServices>({ clock: new ManualClock() });
    const attached: string[][] = [];
    const attach = core.session.attach.bind(core.session);
    core.session.attach = (parts) => {
      attached.push(parts.map((p) => p.name));
      attach(parts);
    };
    const added = () => vi.mocked(catalogs.addTexts).mock.calls.map(([texts]) => texts.en);
    vi.mocked(catalogs.addTexts).mockClear();
    const first = composeFirst(core);
    // The shell's texts and the overview's come first; the computer's with the rest.
    expect(vi.mocked(catalogs.addTexts).mock.calls[0][0]).toBe(shared);
    expect(added()).toHaveLength(4);
    expect(added()).toContainEqual(expect.objectContaining({ "section.overview": "Overview" }));
    expect(added()).not.toContainEqual(expect.objectContaining({ "computer.step.vm": "Agents VM" }));
    expect(attached).toEqual([["notifications"]]);

    composeRest(core, first).dispose();
    expect(added()).toHaveLength(10);
    expect(added()).toContainEqual(expect.objectContaining({ "computer.step.vm": "Agents VM" }));
    expect(attached).toEqual([["notifications"], ["chats", "assistant", "attention", "computer", "localAgents"]]);
  });
});
