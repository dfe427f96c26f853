// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { SessionProvider, type AppServices } from "../../app/services";
import { App } from "../../app/App";
import { loadViews } from "../../test/views";
import { ManualClock } from "../../lib/clock";
import { cachedDataCleared } from "../../lib/persisted";
import { type Decision } from "../../session/board";
import { emptyBoard } from "../../session/state";
import { freshEnglishPage } from "../../test/page";
import { flush } from "../../test/setup";
import { Search, type Found, type SearchSources } from "./search";
import { orgId } from "../../session/orgId";

const decision = (id: string, headline: string): Decision => ({
  envelopeUuid: id,
  actorName: "Ana",
  headline,
  kind: "approval",
  severity: "",
  allowedDecisions: [],
  canDecide: true,
  createdAt: "2026-12-01T10:00:00Z",
  detail: "",
  recommendedAction: null,
  facts: [],
  links: [],
  sessionUuid: null,
  pipelineUuid: null,
});

// The shell and its dialogs load lazily in the app; loading them first keeps the looks below synchronous.
beforeAll(loadViews);
beforeEach(() => {
  localStorage.clear();
  cachedDataCleared.emit();
});

describe("the search store", () => {
  const opened: string[] = [];
  const item = (title: string, kind: Found["kind"] = "section", subtitle = ""): Found => ({
    kind,
    key: `${kind}:${title}`,
    title,
    subtitle,
    keywords: [],
    open: () => opened.push(title),
  });
  function palette(
    local: Found[],
    tickets: SearchSources["tickets"] = async () => [],
    apps: SearchSources["apps"] = async () => [item("Billing portal", "app")],
  ) {
    const clock = new ManualClock();
    const asked: string[] = [];
    const search = new Search({
      session: null as never,
      clock,
      sources: { local: () => local, apps, tickets: (q, s) => (asked.push(q), tickets(q, s)) },
      drawn: () => true,
    });
    search.show();
    return { search, clock, asked };
  }
  const titles = (s: Search) => s.get().results.map((r) => r.title);

  it.each<[string, string[]]>([
    // The same ranking as the AI tools' search: a whole title, a start, a word start, anywhere, letters in order.
    ["release", ["Release", "Release notes", "Pre-release check", "Nightly prerelease"]],
    ["rel", ["Release", "Release notes", "Pre-release check", "Nightly prerelease"]],
    ["bill", ["Billing portal"]],
    ["zzz", []],
    ["  ", []],
  ])("%j ranks the results", async (query, expected) => {
    const { search } = palette([item("Nightly prerelease"), item("Pre-release check"), item("Release notes"), item("Release")]);
    await flush();
    search.setQuery(query);
    expect(titles(search)).toEqual(expected);
  });

  it("keeps the sources' order among equal matches", async () => {
    const { search } = palette([item("Report B"), item("Report A"), item("Reports"), item("Report C")]);
    await flush();
    search.setQuery("report");
    expect(titles(search)).toEqual(["Reports", "Report B", "Report A", "Report C"]);
  });

  it("asking to open it while it is open keeps what was typed", async () => {
    const { search } = palette([item("Deploy")]);
    search.setQuery("dep");
    search.show();
    expect(search.get()).toMatchObject({ open: true, query: "dep" });
    expect(titles(search)).toEqual(["Deploy"]);
  });

  it("the same query again, blanks aside, reads no tickets again and keeps those found", async () => {
    const { search, clock, asked } = palette([], async () => [item("Deploy the API", "ticket")]);
    search.setQuery("dep");
    clock.advance(250);
    await flush();
    search.setQuery(" dep ");
    expect(search.get().loading).toBe(false);
    clock.advance(1000);
    await flush();
    expect(asked).toEqual(["dep"]);
    expect(titles(search)).toEqual(["Deploy the API"]);
  });

  it("reads tickets only from three characters, once the typing pauses, and drops an older query's answer", async () => {
    let answer: (found: Found[]) => void = () => {};
    const { search, clock, asked } = palette([item("Deploy")], () => new Promise((resolve) => (answer = resolve)));
    search.setQuery("de");
    clock.advance(1000);
    expect(asked).toEqual([]);
    search.setQuery("dep");
    search.setQuery("depl");
    clock.advance(250);
    expect(asked).toEqual(["depl"]);
    expect(search.get().loading).toBe(true);
    search.setQuery("deplo");
    answer([item("Old answer", "ticket")]);
    await flush();
    expect(titles(search)).toEqual(["Deploy"]);
    clock.advance(250);
    answer([item("Deploy the API", "ticket")]);
    await flush();
    // Tickets follow what ranks here, in the platform's order.
    expect(titles(search)).toEqual(["Deploy", "Deploy the API"]);
    expect(search.get().loading).toBe(false);
  });

  it.each<[string, string[], string[]]>([
    [
      "a list that holds the query moves it first",
      ["a1", "a2", "a3", "a4", "a5", "a6", "a7", "deploy"],
      ["deploy", "a1", "a2", "a3", "a4", "a5", "a6", "a7"],
    ],
    [
      "a full list drops its oldest",
      ["a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"],
      ["deploy", "a1", "a2", "a3", "a4", "a5", "a6", "a7"],
    ],
  ])("opens the chosen result and keeps the query among the eight newest recent searches: %s", async (_n, stored, kept) => {
    localStorage.setItem("search.recent", JSON.stringify(stored));
    cachedDataCleared.emit();
    const { search } = palette([item("Deploy"), item("Deploy again")]);
    search.setQuery(" deploy ");
    search.move(1);
    search.move(1);
    search.openResult();
    expect(opened.at(-1)).toBe("Deploy again");
    expect(search.get().open).toBe(false);
    expect(JSON.parse(localStorage.getItem("search.recent") ?? "[]")).toEqual(kept);
  });

  it("offers at most the eight newest recent searches, each once, from a longer stored list", () => {
    localStorage.setItem("search.recent", JSON.stringify(["r1", "r2", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"]));
    cachedDataCleared.emit();
    const { search } = palette([]);
    expect(search.get().recent).toEqual(["r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"]);
  });

  it("lists a thing the sources name twice once", async () => {
    const { search } = palette([item("Deploy"), item("Deploy")], async () => [item("Deploy", "ticket"), item("Deploy", "ticket")]);
    await flush();
    search.setQuery("deploy");
    expect(search.get().results.map((r) => r.key)).toEqual(["section:Deploy"]);
  });

  it("lists at most thirty results", async () => {
    const { search } = palette(Array.from({ length: 31 }, (_, i) => item(`Report ${i + 1}`)));
    await flush();
    search.setQuery("report");
    expect(titles(search)).toHaveLength(30);
  });

  it("the chosen row stays within the results, and stays chosen when tickets arrive", async () => {
    let answer: (found: Found[]) => void = () => {};
    const { search, clock } = palette([item("Deploy"), item("Deploy notes")], () => new Promise((resolve) => (answer = resolve)));
    await flush();
    search.setQuery("deploy");
    search.move(-1);
    expect(search.get().active).toBe(0);
    search.move(1);
    search.move(1);
    expect(search.get().active).toBe(1);
    search.choose(0);
    expect(search.get().active).toBe(0);
    search.choose(2);
    search.choose(-1);
    expect(search.get().active).toBe(0);
    search.choose(1);
    clock.advance(250);
    answer([item("Deploy the API", "ticket")]);
    await flush();
    expect(titles(search)).toEqual(["Deploy", "Deploy notes", "Deploy the API"]);
    expect(search.get().active).toBe(1);
  });

  it("a ticket search that fails ends the loading and keeps what ranks here", async () => {
    const { search, clock } = palette([item("Deploy")], async () => {
      throw new Error("offline");
    });
    search.setQuery("dep");
    clock.advance(250);
    await flush();
    expect(search.get().loading).toBe(false);
    expect(titles(search)).toEqual(["Deploy"]);
  });

  it("drops an apps answer that arrives after the palette closed", async () => {
    const answers: ((found: Found[]) => void)[] = [];
    const { search } = palette([], undefined, () => new Promise((resolve) => answers.push(resolve)));
    search.close();
    search.show();
    answers[0]([item("Old portal", "app")]);
    await flush();
    search.setQuery("portal");
    expect(titles(search)).toEqual([]);
    answers[1]([item("Billing portal", "app")]);
    await flush();
    expect(titles(search)).toEqual(["Billing portal"]);
  });

  it("does not open while the window draws no palette", () => {
    const search = new Search({
      session: null as never,
      clock: new ManualClock(),
      sources: { local: () => [], apps: async () => [], tickets: async () => [] },
      drawn: () => false,
    });
    search.show();
    expect(search.get().open).toBe(false);
  });
});

describe("the search palette", () => {
  let services: AppServices;
  beforeEach(() => {
    services = freshEnglishPage();
  });
  afterEach(() => {
    cleanup();
    services.dispose();
  });

  const signIn = () =>
    act(() =>
      services.session.update({
        phase: "signedIn",
        identity: {
          userUuid: "u",
          email: "ada@example.com",
          name: "Ada",
          organizationUuid: "o1",
          org: orgId("o1"),
          organizationName: "Org",
        },
      }),
    );
  const renderApp = () =>
    render(
      <SessionProvider services={services}>
        <App />
      </SessionProvider>,
    );

  it("Control+K on the sign-in screen opens nothing, then or after the sign-in, nor does one left open at a sign-out", async () => {
    renderApp();
    act(() => services.session.update({ phase: "signedOut" }));
    await screen.findByRole("button", { name: /sign in/i });
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(services.search.get().open).toBe(false);
    signIn();
    await screen.findByRole("main");
    await act(() => flush());
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(await screen.findByRole("combobox", { name: "Search" })).toBeTruthy();
    // One left open at a sign-out is gone at the next sign-in too.
    act(() => services.session.update({ phase: "signedOut", identity: null }));
    await screen.findByRole("button", { name: /sign in/i });
    signIn();
    await screen.findByRole("main");
    await act(() => flush());
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each<[string, string, Record<string, unknown>]>([
    ["a workspace", "observ", { mode: "sovalt" }],
    ["a section", "vault", { mode: "vistrel", section: "vault" }],
  ])("finds and opens %s by its name", async (_n, query, where) => {
    renderApp();
    signIn();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    const field = await screen.findByRole("combobox", { name: "Search" });
    fireEvent.change(field, { target: { value: query } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(services.view.get()).toMatchObject(where);
  });

  it("the chats-only window offers only what it shows", async () => {
    renderApp();
    act(() => {
      services.session.update({ phase: "signedOut" });
      services.navigation.enterChatsOnly();
    });
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    const field = await screen.findByRole("combobox", { name: "Search" });
    fireEvent.change(field, { target: { value: "chat" } });
    const options = within(screen.getByRole("listbox")).getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["App chatsSection"]);
  });

  it("Control+K opens it; arrows and Enter open a decision; Escape closes; the query is remembered", async () => {
    render(
      <SessionProvider services={services}>
        <App />
      </SessionProvider>,
    );
    act(() =>
      services.session.update({
        phase: "signedIn",
        identity: {
          userUuid: "u",
          email: "ada@example.com",
          name: "Ada",
          organizationUuid: "o1",
          org: orgId("o1"),
          organizationName: "Org",
        },
        board: { ...emptyBoard(), decisions: [decision("d-1", "Approve the Q3 budget"), decision("d-2", "Approve the budget for Lisbon")] },
      }),
    );
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    const field = await screen.findByRole("combobox", { name: "Search" });
    fireEvent.change(field, { target: { value: "budget" } });
    const options = within(screen.getByRole("listbox")).getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual([
      "Approve the Q3 budget · AnaDecision",
      "Approve the budget for Lisbon · AnaDecision",
    ]);
    expect(field.getAttribute("aria-activedescendant")).toBe(options[0].id);
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(options[1].getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(services.view.get()).toMatchObject({ section: "decisions", target: { kind: "decision", id: "d-2" } });

    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    const again = await screen.findByRole("combobox", { name: "Search" });
    expect(screen.getByRole("button", { name: "budget" })).toBeTruthy();
    fireEvent.keyDown(again, { key: "Escape" });
    await act(() => flush());
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
