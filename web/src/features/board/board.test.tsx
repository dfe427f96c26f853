// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { SessionProvider, type AppServices } from "../../app/services";
import { App } from "../../app/App";
import { type Board, type Decision } from "../../session/board";
import { emptyBoard } from "../../session/state";
import { freshEnglishPage } from "../../test/page";
import { loadViews } from "../../test/views";
import { orgId } from "../../session/orgId";
import type { ManualClock } from "../../lib/clock";
import styles from "./board.module.css";

const decision = (id: string, over: Partial<Decision> = {}): Decision => ({
  envelopeUuid: id,
  actorName: "Ana",
  headline: `Approve ${id}`,
  kind: "approval",
  severity: "",
  allowedDecisions: [{ decision: "approve", label: "Approve" }],
  canDecide: true,
  createdAt: "2026-12-01T10:00:00Z",
  detail: "Why it waits",
  recommendedAction: null,
  facts: [{ label: "Cost", value: "3 €" }],
  links: ["https://example.com/doc", "javascript:alert(1)"],
  sessionUuid: null,
  pipelineUuid: null,
  ...over,
});

let services: AppServices;
// The views load lazily in the app; loading them first keeps the waits below to what they test.
beforeAll(loadViews);

beforeEach(() => {
  services = freshEnglishPage();
});
afterEach(() => {
  cleanup();
  services.dispose();
});

function show(board: Partial<Board>, section: "overview" | "decisions" | "activity" = "overview") {
  render(
    <SessionProvider services={services}>
      <App />
    </SessionProvider>,
  );
  act(() => {
    services.view.patch({ section });
    services.session.update({
      phase: "signedIn",
      hasLoaded: true,
      board: { ...emptyBoard(), loaded: ["Pipelines", "Sessions", "Recent sessions", "Runner groups", "Executions"], ...board },
      identity: { userUuid: "u", email: "ada@example.com", name: "Ada", organizationUuid: "o", org: orgId("o"), organizationName: "Org" },
    });
  });
}

describe("overview", () => {
  it("shows what waits and what runs", async () => {
    show({
      decisions: [decision("d1"), decision("d2", { canDecide: false })],
      sessions: [
        { uuid: "s1", title: "Nightly sync", agentName: "Agent A", status: "waiting_for_input", startedAt: null, pipelineUuid: null },
      ],
      groups: [{ uuid: "g1", name: "Linux pool", status: "ok", runners: 3, online: 2 }],
    });
    const decisions = await screen.findByRole("region", { name: "Decisions waiting" });
    expect(within(decisions).getByText("Approve d1")).toBeTruthy();
    expect(within(decisions).queryByText("Approve d2")).toBeNull();
    expect(screen.getByText("Waiting for input")).toBeTruthy();
    expect(screen.getByText("2 of 3 online")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(within(decisions).getByText("Approve d1"));
    expect(services.view.get()).toMatchObject({ section: "decisions", target: { kind: "decision", id: "d1" } });
  });

  it("the first load shows as a refresh under way, with Cancel; a later refresh of its own does not", async () => {
    show({});
    const refresh = () =>
      screen.getAllByRole("button", { name: /^Refresh/ }).map((b) => [b.textContent, (b as HTMLButtonElement).disabled]);
    await screen.findByRole("region", { name: "Decisions waiting" });
    act(() => services.session.update({ hasLoaded: false, refreshing: true }));
    expect(refresh()).toEqual([[" Refreshing…", true]]);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    act(() => services.session.update({ hasLoaded: true }));
    expect(refresh()).toEqual([["Refresh", false]]);
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });

  it("without an account yet, says Vistrel keeps trying and offers to try now", async () => {
    show({});
    act(() => services.session.update({ identity: null }));
    expect(await screen.findByText("Couldn’t load your account yet. Vistrel tries again every 15 seconds.")).toBeTruthy();
    // That alone: no note of parts that failed.
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual([
      "Couldn’t load your account yet. Vistrel tries again every 15 seconds.Try now",
    ]);
    const retried = vi.spyOn(services.session, "retryIdentity").mockResolvedValue();
    fireEvent.click(screen.getByRole("button", { name: "Try now" }));
    expect(retried).toHaveBeenCalledTimes(1);
  });

  it("Refresh, Cancel and Retry do what they say; with all well the foot of the view stays empty", async () => {
    show({});
    const refreshed = vi.spyOn(services.session, "refreshBoard").mockResolvedValue();
    const cancelled = vi.spyOn(services.session, "cancelRefresh").mockImplementation(() => {});
    await screen.findByRole("region", { name: "Decisions waiting" });
    expect(document.querySelector(`.${styles.problems}`)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(refreshed.mock.calls).toEqual([[undefined, true]]);
    act(() => services.session.update({ userRefreshing: true }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(cancelled).toHaveBeenCalledTimes(1);
    act(() =>
      services.session.update({
        userRefreshing: false,
        board: { ...services.session.get().board, errors: { Pipelines: "HTTP 502" }, failureKinds: { Pipelines: "server" } },
      }),
    );
    fireEvent.click(within(screen.getByRole("region", { name: "Active pipelines" })).getByRole("button", { name: "Retry" }));
    expect(refreshed.mock.calls).toEqual([
      [undefined, true],
      [undefined, true],
    ]);
  });

  it("a first refresh that failed says so and what to do, instead of loading for ever", async () => {
    show({ errors: { Board: "HTTP 502" }, failureKinds: { Board: "server" }, loaded: [] });
    act(() => services.session.update({ hasLoaded: false }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("Couldn’t load the board just now.");
    expect(alert.textContent).not.toContain("HTTP 502");
    expect(within(alert).getByRole("button", { name: "Retry" })).toBeTruthy();
    expect(screen.queryByText(/Loading/)).toBeNull();
    expect(screen.getAllByText("Not loaded: see the note below.")).toHaveLength(4);
  });
});

describe("each block of the overview", () => {
  it("loads, refreshes and fails on its own", async () => {
    show({
      decisions: [decision("d1")],
      groups: [{ uuid: "g1", name: "Linux pool", status: "ok", runners: 3, online: 2 }],
      sessions: [{ uuid: "s1", title: "Nightly sync", agentName: "Agent A", status: "running", startedAt: null, pipelineUuid: null }],
      loaded: ["Pipelines", "Sessions", "Recent sessions", "Executions"],
      pending: ["Sessions", "Runner groups"],
      errors: { Pipelines: "HTTP 502" },
      failureKinds: { Pipelines: "server" },
    });
    act(() => services.session.update({ userRefreshing: true }));
    const block = (name: string) => within(screen.getByRole("region", { name }));
    await screen.findByRole("region", { name: "Decisions waiting" });
    // A failed part keeps what its block showed and says so there, with Retry.
    const decisions = block("Decisions waiting");
    expect(decisions.getByText("Approve d1")).toBeTruthy();
    expect(decisions.getByRole("alert").textContent).toBe("Couldn’t load the decisions waiting just now.Retry");
    expect(block("Active pipelines").getByRole("alert").textContent).toContain("Couldn’t load the pipelines just now.");
    // A block still refreshing keeps its items, and says it is updating.
    expect(block("Running sessions").getByText("Nightly sync")).toBeTruthy();
    expect(block("Running sessions").getByRole("status").textContent).toBe("Updating");
    // A block that never loaded shows its own loading, never an empty list.
    expect(block("Runner groups").getByRole("status").textContent).toBe(" Loading…");
    expect(block("Runner groups").queryByText("Linux pool")).toBeNull();
    expect(block("Runner groups").queryByText("No runner groups yet.")).toBeNull();
    // Nothing above the blocks: each tells its own.
    expect(screen.getAllByRole("alert")).toHaveLength(2);
    // The refresh under way says so once (its ring is no second status) and has Cancel.
    expect((screen.getByRole("button", { name: "Refreshing…" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    act(() => services.session.update({ userRefreshing: false, board: { ...services.session.get().board, pending: [] } }));
    expect(block("Runner groups").getByText("Not loaded yet. Refresh to load it.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Refresh" })).toBeTruthy();
  });
});

describe("a block's failure", () => {
  it("names a part after the block's first by the part's own name, and offers Retry only for a server fault", async () => {
    show({ errors: { Executions: "offline" }, failureKinds: { Executions: "offline" } });
    const alert = within(await screen.findByRole("region", { name: "Running sessions" })).getByRole("alert");
    expect(alert.textContent).toBe("Couldn’t reach Merovant for the running executions. Vistrel tries again every 15 seconds.");
  });
});

describe("a part that failed", () => {
  it.each([
    ["access", "You don’t have access to the running executions. An admin of your organization can give it to you.", false],
    ["offline", "Couldn’t reach Merovant for the running executions. Vistrel tries again every 15 seconds.", false],
    ["server", "Couldn’t load the running executions just now.", true],
    // A failure of no known kind reads as the server's.
    ["none", "Couldn’t load the running executions just now.", true],
  ] as const)("of kind %s says what the person can do, never the platform's words", async (kind, sentence, retry) => {
    const failureKinds = kind === "none" ? {} : { failureKinds: { Executions: kind } };
    show({ errors: { Executions: "permission denied: runner.executions.read" }, ...failureKinds }, "activity");
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(sentence);
    expect(alert.textContent).toContain("Everything else is current.");
    expect(alert.textContent).not.toMatch(/permission denied|runner\.executions|Refresh to try again/);
    expect(within(alert).queryByRole("button", { name: "Retry" }) !== null).toBe(retry);
  });
});

it("offers Retry when any of the parts that failed had a server fault", async () => {
  show({ errors: { Executions: "denied", Sessions: "HTTP 502" }, failureKinds: { Executions: "access", Sessions: "server" } }, "activity");
  const alert = await screen.findByRole("alert");
  expect(within(alert).getByRole("button", { name: "Retry" })).toBeTruthy();
});

describe("a failure beside data from before", () => {
  // Local times, so the cases hold in any time zone.
  const at = (day: number, hour: number, minute: number) => new Date(2026, 11, day, hour, minute).getTime();
  it.each([
    [
      "a part that answered earlier today",
      { Executions: at(15, 9, 58), Pipelines: at(15, 9, 59) },
      "Executions",
      "As of Dec 15, 2026, 09:58",
    ],
    ["a part that answered on an earlier day", { Executions: at(13, 17, 0) }, "Executions", "As of Dec 13, 2026, 17:00"],
    ["the whole board: its newest part", { Executions: at(15, 9, 40), Pipelines: at(15, 9, 59) }, "Board", "As of Dec 15, 2026, 09:59"],
    ["a part that never answered", { Pipelines: at(15, 9, 59) }, "Executions", null],
  ])("%s says how old its data is", async (_case, loadedAt, part, asOf) => {
    const clock = services.clock as ManualClock;
    clock.advance(at(15, 10, 0) - clock.now());
    show({ loadedAt, errors: { [part]: "offline" }, failureKinds: { [part]: "offline" } }, "activity");
    const alert = await screen.findByRole("alert");
    const note = within(alert).queryByText(/^As of/);
    expect(note?.textContent ?? null).toBe(asOf);
  });
});

describe("decisions", () => {
  it("lists the decisions and opens one beside the list; its web links only", async () => {
    show(
      { decisions: [decision("d1"), decision("d2", { canDecide: false, kind: "founder_review" })], errors: { "Runner groups": "down" } },
      "decisions",
    );
    const list = await screen.findByRole("listbox", { name: "Decisions" });
    const rows = within(list).getAllByRole("option");
    expect(rows.map((r) => r.textContent)).toEqual(["Approve d1Ana", "Approve d2AnaFounderFor someone else"]);
    fireEvent.click(rows[1]);
    expect(await screen.findByRole("heading", { name: "Approve d2" })).toBeTruthy();
    // Only failures of the parts this view shows.
    expect(screen.queryByRole("alert")).toBeNull();
    expect(rows[1].getAttribute("aria-selected")).toBe("true");
    expect(screen.getByText("https://example.com/doc")).toBeTruthy();
    expect(screen.queryByText("javascript:alert(1)")).toBeNull();
    // Someone else's decision: followed on the website, not answered there.
    expect(screen.getByRole("button", { name: "Open in Merovant" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(services.view.get().target).toBeNull();
  });

  it.each([
    ["the person's own", true, "Answer in Merovant", "Decisions are answered on the Merovant website"],
    ["someone else's", false, "Open in Merovant", "someone else’s to answer"],
  ])("%s decision shows its options as text and one action that opens it on the website", async (_n, canDecide, action, note) => {
    const choices = [
      { decision: "approve", label: "Approve", description: "Ship it today" },
      { decision: "hold", label: "Hold" },
    ];
    show({ decisions: [decision("d1", { canDecide, allowedDecisions: choices })] }, "decisions");
    act(() => services.navigation.open("decisions", { kind: "decision", id: "d1" }));
    const options = await screen.findByRole("region", { name: "Possible answers" });
    expect(
      within(options)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["Approve — Ship it today", "Hold"]);
    expect(within(options).queryByRole("button")).toBeNull();
    // The one action is the way to the website; no other button in the pane answers.
    expect(screen.getByRole("button", { name: action })).toBeTruthy();
    expect(screen.queryByRole("button", { name: canDecide ? "Open in Merovant" : "Answer in Merovant" })).toBeNull();
    expect(screen.queryByRole("button", { name: /^(Approve|Hold)$/ })).toBeNull();
    expect(screen.getByText(new RegExp(note))).toBeTruthy();
  });

  it("reads as words: choices without labels, markdown in its text, the time it has waited", async () => {
    const clock = services.clock as ManualClock;
    clock.advance(new Date(2026, 11, 15, 10, 0).getTime() - clock.now());
    const choices = [
      { decision: "option_a", label: "option_a" },
      { decision: "ship-now", label: "ship-now" },
      { decision: "hold", label: "Wait a week" },
    ];
    show(
      {
        decisions: [
          decision("d1", {
            allowedDecisions: choices,
            createdAt: new Date(2026, 11, 15, 9, 58).toISOString(),
            detail: "Raise the **cloud budget**\n\n- eu-west first\n- then us-east",
            recommendedAction: "Take *option a*",
          }),
        ],
      },
      "decisions",
    );
    act(() => services.navigation.open("decisions", { kind: "decision", id: "d1" }));
    const options = await screen.findByRole("region", { name: "Possible answers" });
    expect(
      within(options)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["Option a", "Ship now", "Wait a week"]);
    expect(screen.getByText("cloud budget").tagName).toBe("STRONG");
    expect(screen.getByText("eu-west first").closest("ul > li")).not.toBeNull();
    expect(screen.queryByText(/\*\*/)).toBeNull();
    expect(within(screen.getByRole("region", { name: "Recommended" })).getByText("option a").tagName).toBe("EM");
    expect(screen.getByText("Waiting since Dec 15, 2026, 09:58")).toBeTruthy();
  });

  it("names the page the back link returns to, and shows none back to the page already shown", async () => {
    show({ decisions: [decision("d1"), decision("d2")] }, "overview");
    const back = () => screen.queryByRole("button", { name: /^‹ Back to/ })?.textContent ?? null;
    expect(back()).toBeNull();
    act(() => services.navigation.open("decisions", { kind: "decision", id: "d1" }));
    expect(back()).toBe("‹ Back to Overview");
    // Another decision beside the same list: back would lead to Decisions, already shown.
    act(() => services.navigation.open("decisions", { kind: "decision", id: "d2" }));
    expect(back()).toBeNull();
    act(() => void services.trail.back());
    expect(services.view.get().target).toEqual({ kind: "decision", id: "d1" });
    expect(back()).toBe("‹ Back to Overview");
  });

  it("a decision no longer on the board says so", async () => {
    show({ decisions: [] }, "decisions");
    act(() => services.view.patch({ target: { kind: "decision", id: "gone" } }));
    expect(await screen.findByText(/isn’t waiting any more/)).toBeTruthy();
    expect(screen.getByText("No decisions are waiting. New ones show up here and as desktop notifications.")).toBeTruthy();
  });
});

describe("activity", () => {
  it("opens a session's details", async () => {
    show(
      {
        sessions: [{ uuid: "s1", title: "Nightly sync", agentName: "Agent A", status: "running", startedAt: null, pipelineUuid: "p1" }],
        pipelines: [{ uuid: "p1", title: "Release", status: "running", stage: "build", updatedAt: null, blockers: 0, session: null }],
      },
      "activity",
    );
    act(() => services.navigation.navigateTo({ kind: "session", id: "s1" }));
    expect(await screen.findByRole("heading", { name: "Nightly sync" })).toBeTruthy();
    expect(screen.getByText("Release")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open in Merovant" })).toBeTruthy();
  });
});
