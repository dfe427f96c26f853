// @vitest-environment jsdom
// The composition of the page as its start makes it: every feature's texts in the catalogs, every
// feature's hooks on the session. The test set-up adds every text itself, so the catalogs are
// watched here for what the composition adds.
import { describe, expect, it, vi } from "vitest";
import { ManualClock } from "../lib/clock";
import { flush } from "../test/setup";
import * as catalogs from "../i18n/catalogs";
import * as shared from "../i18n/shared";
import { composeRest, makeServices, type AppServices, type FirstServices } from "./compose";
import { composeFirst, loadFirst } from "./composeFirst";
import { makeCore, type CoreServices } from "./core";
import { views } from "./views";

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
    expect(added()).not.toContainEqual(expect.objectContaining({ "search.title": "Search" }));
    expect(added()).not.toContainEqual(expect.objectContaining({ "update.sheet.notNow": "Not now" }));
    expect(added()).not.toContainEqual(expect.objectContaining({ "settings.close": "Close" }));
    expect(attached).toEqual([["notifications"]]);

    composeRest(core, first).dispose();
    expect(added()).toHaveLength(13);
    expect(added()).toContainEqual(expect.objectContaining({ "computer.step.vm": "Agents VM" }));
    expect(added()).toContainEqual(expect.objectContaining({ "settings.close": "Close" }));
    expect(added()).toContainEqual(expect.objectContaining({ "search.title": "Search" }));
    expect(added()).toContainEqual(expect.objectContaining({ "update.sheet.notNow": "Not now" }));
    expect(attached).toEqual([["notifications"], ["chats", "assistant", "attention", "computer", "localAgents"]]);
  });
});

describe("the screens' own texts", () => {
  it("onboarding's screen brings its texts in every language as its module loads", async () => {
    vi.mocked(catalogs.addTexts).mockClear();
    const { Onboarding } = await import("./App");
    await Onboarding.load();
    const [[texts]] = vi.mocked(catalogs.addTexts).mock.calls;
    expect(texts.en).toMatchObject({ "onboarding.checkAgain": "Check again" });
    expect(texts.es).toMatchObject({ "onboarding.checkAgain": expect.any(String) });
    expect(texts.ptBR).toMatchObject({ "onboarding.checkAgain": expect.any(String) });
  });
});

/** A module load that settles when the test says. */
function pending() {
  let resolve!: () => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe("the first features as a start loads them", () => {
  it.each([
    ["loaded", (settle: { resolve(): void }) => settle.resolve()],
    ["failed to load", (settle: { reject(error: Error): void }) => settle.reject(new Error("chunk failed"))],
  ])("come once the modules of the view the window opens in and of its selection's pane have %s", async (_, end) => {
    const core = makeCore<AppServices, FirstServices>({ clock: new ManualClock() });
    core.view.patch({ section: "decisions", target: { kind: "decision", id: "d1" } });
    const main = pending();
    const detail = pending();
    const mainLoad = vi.spyOn(views.sections.decisions!, "load").mockReturnValue(main.promise);
    const detailLoad = vi.spyOn(views.targets.decision!, "load").mockReturnValue(detail.promise);
    try {
      let first: FirstServices | null = null;
      const loading = loadFirst(core).then((made) => (first = made));
      expect(mainLoad).toHaveBeenCalledTimes(1);
      expect(detailLoad).toHaveBeenCalledTimes(1);
      detail.resolve();
      await flush();
      expect(first).toBeNull();
      end(main);
      await loading;
      expect(first!.navigation).toBeDefined();
      first!.dispose();
    } finally {
      mainLoad.mockRestore();
      detailLoad.mockRestore();
    }
  });
});

describe("the later features' handlers", () => {
  const composition = {
    first: async (core: CoreServices<AppServices, FirstServices>) => composeFirst(core),
    rest: async (core: CoreServices<AppServices, FirstServices>, first: FirstServices) => composeRest(core, first),
  };

  /** A page whose later features' handlers record what they were asked, as they are put in place. */
  function page() {
    const core = makeCore<AppServices, FirstServices>({ clock: new ManualClock() }, composition);
    const asked: unknown[][] = [];
    const put: string[] = [];
    return {
      core,
      asked,
      put,
      recordLater: (first: FirstServices) => {
        const handle = first.navigation.handle.bind(first.navigation);
        first.navigation.handle = (handlers) => {
          put.push(...Object.keys(handlers));
          handle(Object.fromEntries(Object.keys(handlers).map((name) => [name, (...args: unknown[]) => void asked.push([name, ...args])])));
        };
      },
    };
  }

  it("an ask that comes before they joined loads them and reaches their handler with what it carried", async () => {
    const { core, asked, put, recordLater } = page();
    const first = await core.loadFeatures();
    recordLater(first);
    const h = first.navigation.handlers;
    h.openPlimChat("chat-1", "general", "thread-9");
    h.openAttentionItem("attn-2");
    h.selectAgent("config:c-3");
    h.newChat();
    h.openCodingConversation("conv-4");
    h.newRunnerGroup();
    h.newCodingSession();
    h.search();
    expect(asked).toEqual([]);
    const all = await core.loadEverything();
    await Promise.resolve();
    expect(asked).toEqual([
      ["openPlimChat", "chat-1", "general", "thread-9"],
      ["openAttentionItem", "attn-2"],
      ["selectAgent", "config:c-3"],
      ["newChat"],
      ["openCodingConversation", "conv-4"],
      ["newRunnerGroup"],
      ["newCodingSession"],
      ["search"],
    ]);
    // Every handler the later features put in place was asked for above: the next one waits too.
    expect(new Set(put)).toEqual(new Set(asked.map(([name]) => name)));
    all.dispose();
  });

  it("an ask whose features fail to load takes the window as near as the navigation can, and the next need loads them", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    let failures = 1;
    const core = makeCore<AppServices, FirstServices>(
      { clock: new ManualClock() },
      {
        first: composition.first,
        rest: (c, first) => (failures-- > 0 ? Promise.reject(new Error("chunk failed")) : composition.rest(c, first)),
      },
    );
    const first = await core.loadFeatures();
    first.navigation.handlers.newCodingSession();
    await vi.waitFor(() => expect(first.view.get().mode).toBe("tickets"));
    expect(error).toHaveBeenCalledWith("features did not load:", expect.any(Error));
    error.mockRestore();
    // A chunk that failed is loaded again when next needed.
    const all = await core.loadEverything();
    expect(core.everything.get()).toBe(all);
    expect(all.search).toBeDefined();
    all.dispose();
  });

  it("gives the root each feature's first step, and ends each feature's work once when it ends", async () => {
    const services = makeServices({ clock: new ManualClock() });
    // Composed at once, as tests do: what asks for the features has them.
    await expect(services.loadEverything()).resolves.toBe(services);
    // navigation, updates, aitools, chats and coding start something at the root.
    expect(services.rootSteps).toHaveLength(5);
    // aitools, chats and coding are among the later features: their steps start when those join.
    expect(services.lateSteps).toHaveLength(3);
    expect(services.rootSteps.slice(2)).toEqual(services.lateSteps);
    const ended = [vi.spyOn(services.aitools, "dispose"), vi.spyOn(services.computer, "dispose")];
    services.dispose();
    for (const end of ended) expect(end).toHaveBeenCalledTimes(1);
  });

  it("a place the search palette finds takes the window there", () => {
    const services = makeServices({ clock: new ManualClock() });
    try {
      services.session.update({ phase: "signedIn" });
      services.navigation.handlers.search();
      // A name the same in every language the page speaks.
      services.search.setQuery("Workflows");
      const at = services.search.get().results.findIndex((found) => found.key === "place:workflows");
      expect(at).toBeGreaterThanOrEqual(0);
      services.search.openResult(at);
      expect(services.view.get()).toMatchObject({ mode: "vistrel", section: "workflows" });
      expect(services.search.get().open).toBe(false);
    } finally {
      services.dispose();
    }
  });

  it("the search palette closes when the session's phase changes", () => {
    const services = makeServices({ clock: new ManualClock() });
    try {
      services.session.update({ phase: "signedIn" });
      services.search.show();
      expect(services.search.get().open).toBe(true);
      services.session.update({ phase: "signingIn" });
      expect(services.search.get().open).toBe(false);
    } finally {
      services.dispose();
    }
  });

  it.each<[string, "signedIn" | "signedOut" | "signingIn" | "onboarding" | "launching", boolean, boolean]>([
    ["signed in", "signedIn", false, true],
    ["the chats-only window signed out", "signedOut", true, true],
    ["signed out", "signedOut", false, false],
    ["the chats-only window signing in", "signingIn", true, false],
    ["the chats-only window onboarding", "onboarding", true, false],
    ["the chats-only window launching", "launching", true, false],
  ])("the search palette opens %s: %s", (_n, phase, chatsOnly, opens) => {
    // The chats-only window is remembered across starts.
    localStorage.clear();
    const services = makeServices({ clock: new ManualClock() });
    try {
      if (chatsOnly) services.navigation.enterChatsOnly();
      services.session.update({ phase });
      // As the shortcut and the menu ask for it.
      services.navigation.handlers.search();
      expect(services.search.get().open).toBe(opens);
    } finally {
      services.dispose();
    }
  });
});
