// @vitest-environment jsdom
// The Needs-you panel on a signed-in window at the fake platform: what it shows while the list is
// read, when it holds items, when it is empty, and when a read failed (what to do, and Retry).
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { makeServices } from "../../app/compose";
import { SessionProvider, type AppServices } from "../../app/services";
import { startLanguage } from "../../i18n/i18n";
import type { FakePlatform } from "../../test/fakePlatform";
import type { FakeSurface } from "../../test/fakeZan";
import { ManualClock } from "../../lib/clock";
import { cachedDataCleared } from "../../lib/persisted";
import { flush } from "../../test/setup";
import { fakePlatformPerTest, harness, until, type Harness } from "../../test/harness";
import NeedsYou from "./NeedsYou";

const fake = fakePlatformPerTest();
let platform: FakePlatform;
let surface: FakeSurface;
let services: AppServices | null = null;
/** While true, every workflow request fails as it does without a network. */
let offline = false;

beforeEach(() => {
  ({ platform, surface } = fake);
  offline = false;
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
});
afterEach(() => {
  cleanup();
  services?.dispose();
  services = null;
});

const fetchOrOffline: typeof fetch = (url, init) =>
  offline && String(url).includes("/wf/") ? Promise.reject(new TypeError("fetch failed")) : fetch(url, init);

async function shown(clock?: ManualClock): Promise<Harness> {
  const h = harness({ fetch: fetchOrOffline, ...(clock ? { clock } : {}) });
  services = { ...makeServices({ clock: h.clock }), session: h.session, attention: h.attention };
  render(
    <SessionProvider services={services}>
      <NeedsYou />
    </SessionProvider>,
  );
  await h.start();
  return h;
}

const settle = () => act(async () => void (await flush(8)));
const text = () => screen.getByRole("region", { name: "Needs you" }).textContent ?? "";

/** Makes every read of the list fail the way `kind` names. */
function failReads(kind: string) {
  const answer = () => {
    switch (kind) {
      case "no access":
        return { reply: true as const, status: 403, json: { message: "forbidden: org membership required" } };
      case "server fault":
        return { reply: true as const, status: 502, json: { message: "upstream connect error" } };
      default:
        return { is_terminal: true, state_data: { error: "attention computation failed: pq: relation does not exist" } };
    }
  };
  if (kind === "offline") offline = true;
  platform.workflow("data.zan.surface.home", answer);
  platform.workflow("data.zan.attention", answer);
}

const FAILURES = [
  {
    kind: "offline",
    says: "Could not read what needs you: Merovant can't be reached from this computer. Check the internet connection, then retry.",
  },
  {
    kind: "no access",
    says: "Could not read what needs you: your account may no longer have access to this organization. Sign in again or ask one of its admins.",
  },
  { kind: "server fault", says: "Could not read what needs you: Merovant had a problem on its side. Retry in a few minutes." },
  { kind: "an error in the answer", says: "Could not read what needs you: Merovant had a problem on its side. Retry in a few minutes." },
];

describe("the Needs-you panel", () => {
  it("says it is checking while the first read runs, then shows the urgent items, or that nothing needs you", async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const list = [{ id: "c1", severity: "critical", text: "Payroll sync failed 3 times" }];
    platform.workflow("data.zan.surface.home", async () => {
      await held;
      return { is_terminal: true, state_data: { surface_uuid: surface.surfaceUuid, attention: list, attention_rev: 1 } };
    });
    const h = await shown();
    await until(() => h.attention.get().loading);
    await settle();
    expect(text()).toContain("Checking…");
    expect(text()).not.toContain("Nothing needs you right now.");
    release();
    await until(() => h.attention.get().items.length === 1);
    await settle();
    expect(screen.getByRole("button", { name: /Payroll sync failed 3 times/ })).toBeTruthy();
    expect(text()).not.toContain("Checking…");
    expect(text()).not.toContain("Nothing needs you right now.");

    surface.items = [];
    surface.rev = 2;
    await act(() => h.attention.refresh());
    expect(text()).toContain("Nothing needs you right now.");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each(FAILURES)("a failed first read ($kind) says what the person can do, and Retry reads again", async ({ kind, says }) => {
    failReads(kind);
    const h = await shown();
    await until(() => h.attention.get().readFailure !== null && !h.attention.get().loading);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(says);
    expect(text()).not.toContain("Nothing needs you right now.");

    offline = false;
    surface.items = [{ id: "w1", severity: "warning", text: "Two connections need a new sign-in" }];
    platform.workflow("data.zan.surface.home", () => ({
      is_terminal: true,
      state_data: { surface_uuid: surface.surfaceUuid, attention: surface.items, attention_rev: 1 },
    }));
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await until(() => h.attention.get().items.length === 1);
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: /Two connections need a new sign-in/ })).toBeTruthy();
  });

  it("a failed read after the Home was made is told, not shown as nothing needing you; Retry reads the list", async () => {
    surface.exists = false;
    const h = await shown();
    await until(() => h.attention.get().homeUuid !== null && h.attention.get().readAt > 0);
    failReads("server fault");
    await act(() => h.attention.refresh());
    expect(screen.getByRole("alert").textContent).toBe(FAILURES[2].says);
    expect(text()).not.toContain("Nothing needs you right now.");

    // The next failure is told with its own reason.
    failReads("offline");
    await act(() => h.attention.refresh());
    expect(screen.getByRole("alert").textContent).toBe(FAILURES[0].says);

    offline = false;
    surface.items = [];
    platform.workflow("data.zan.attention", () => ({ is_terminal: true, state_data: { attention: [], attention_rev: 3 } }));
    const reads = platform.started.filter((s) => s.type === "data.zan.attention").length;
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await until(() => platform.started.filter((s) => s.type === "data.zan.attention").length === reads + 1);
    await until(() => h.attention.get().readFailure === null);
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(text()).toContain("Nothing needs you right now.");
  });

  it("Send to ZAN that the platform refuses says beside the row what the person can do, not the platform's text", async () => {
    surface.items = [
      {
        id: "w1",
        severity: "warning",
        text: "Decisions wait",
        action: { kind: "card", source: { workflow_type: "staff.list-founder-queue" } },
      },
    ];
    platform.workflow("chat.conversation.create", () => ({
      reply: true as const,
      status: 403,
      json: { message: "forbidden: chat.conversation.create" },
    }));
    const h = await shown();
    await until(() => h.attention.get().items.length === 1);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Send to ZAN" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Could not open the ZAN chat: your account may no longer have access to this organization. Sign in again or ask one of its admins.",
    );
  });

  it.each([
    ["en", "Snooze or dismiss", ["For 1 hour", "Until tomorrow"]],
    ["es", "Posponer o descartar", ["Durante 1 hora", "Hasta mañana"]],
    ["pt-BR", "Adiar ou dispensar", ["Por 1 hora", "Até amanhã"]],
  ])("the snooze choices read one way (%s)", async (locale, menu, choices) => {
    localStorage.setItem("desktop.locale", locale);
    await startLanguage();
    surface.items = [{ id: "w1", severity: "warning", text: "Decisions wait", action: { kind: "card", source: {} } }];
    const h = await shown();
    await until(() => h.attention.get().items.length === 1);
    await settle();
    fireEvent.keyDown(screen.getByRole("button", { name: menu }), { key: "Enter" });
    const items = await screen.findAllByRole("menuitem");
    expect(items.slice(0, 2).map((item) => item.textContent)).toEqual(choices);
  });

  it("a failed read while items are held keeps showing them", async () => {
    surface.items = [{ id: "c1", severity: "critical", text: "Payroll sync failed 3 times" }];
    const h = await shown();
    await until(() => h.attention.get().items.length === 1);
    failReads("server fault");
    await act(() => h.attention.refresh());
    expect(h.attention.get().readFailure).toBe("server");
    expect(screen.getByRole("button", { name: /Payroll sync failed 3 times/ })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("what the panel tells beside the items", () => {
  // The settings are kept in memory beside storage: forget them after each test.
  afterEach(() => cachedDataCleared.emit());
  /** 12:00 UTC, 09:00 where the tests read dates. */
  const NOON = Date.parse("2026-05-04T12:00:00Z");

  it.each([
    { computedAt: "2026-05-04T11:30:00Z", chip: null },
    { computedAt: "2026-05-04T11:29:59Z", chip: "Not updated since 08:29" },
    { computedAt: null, chip: null },
    { computedAt: "not a time", chip: null },
  ])("a list computed at $computedAt: stale chip $chip", async ({ computedAt, chip }) => {
    surface.items = [{ id: "c1", severity: "critical", text: "Payroll sync failed 3 times" }];
    surface.computedAt = computedAt;
    const h = await shown(new ManualClock(NOON));
    await until(() => h.attention.get().items.length === 1);
    await settle();
    expect(screen.queryByText(/^Not updated since/)?.textContent ?? null).toBe(chip);
  });

  it("a list that grows old while shown gets its chip as the minutes pass", async () => {
    surface.items = [{ id: "c1", severity: "critical", text: "Payroll sync failed 3 times" }];
    surface.computedAt = "2026-05-04T11:30:30Z";
    const h = await shown(new ManualClock(NOON));
    await until(() => h.attention.get().items.length === 1);
    await settle();
    expect(screen.queryByText(/^Not updated since/)).toBeNull();
    act(() => h.clock.advance(60_000));
    await settle();
    expect(screen.getByText(/^Not updated since/).textContent).toBe("Not updated since 08:30");
  });

  it("each row shows its facts; urgent items first, the rest under Worth a look; Send to ZAN only where a chat is not the way", async () => {
    surface.items = [
      { id: "i1", severity: "info", text: "A new connector is out" },
      {
        id: "c1",
        severity: "critical",
        text: "Payroll sync failed",
        detail: "3 of 3 runs",
        label: "Runs",
        count: 3,
        since: "2026-05-04T09:00:00Z",
        action: { kind: "card", source: { workflow_type: "connection.check" } },
      },
      { id: "s1", severity: "step", text: "Invite your team", action: { kind: "ask", text: "Who should I invite?" } },
    ];
    const h = await shown(new ManualClock(NOON));
    await until(() => h.attention.get().items.length === 3);
    await settle();
    const region = screen.getByRole("region", { name: "Needs you" });
    const lists = region.querySelectorAll("ul");
    const rows = (list: Element) => [...list.querySelectorAll("li")].map((li) => li.querySelector("button")!.textContent);
    expect(rows(lists[0])).toEqual(["Payroll sync failed3 of 3 runs · Runs · 3× · 3h ago"]);
    expect(screen.getByRole("heading", { name: "Worth a look" })).toBeTruthy();
    expect(rows(lists[1])).toEqual(["A new connector is out", "Invite your team"]);
    expect(screen.getAllByRole("img").map((dot) => dot.getAttribute("aria-label"))).toEqual(["Critical", "Info", "Next step"]);
    expect(screen.getAllByRole("button", { name: "Send to ZAN" })).toHaveLength(1);
    expect(lists[0].textContent).toContain("Send to ZAN");
    expect(text()).not.toContain("Nothing needs you right now.");
  });

  it.each([
    { heartbeat: "failed: token expired", told: true },
    { heartbeat: "off", told: true },
    { heartbeat: "paused", told: false },
    { heartbeat: "active", told: false },
  ])("the Home's check $heartbeat: Not checking told = $told; Retry makes the Home anew and touches it", async ({ heartbeat, told }) => {
    surface.heartbeat = heartbeat;
    const h = await shown();
    await until(() => h.attention.get().homeUuid !== null && !h.attention.get().loading);
    await settle();
    const button = screen.queryByRole("button", { name: "Not checking · Retry" });
    expect(button !== null).toBe(told);
    if (!button) return;
    surface.heartbeat = "active";
    fireEvent.click(button);
    await until(() => h.attention.get().heartbeat === "active");
    await settle();
    expect(platform.started.filter((s) => s.type === "zan.surface.create")).toHaveLength(1);
    expect(platform.started.filter((s) => s.type === "zan.surface.touch").at(-1)!.data).toMatchObject({ surface_uuid: "surface-1" });
    expect(screen.queryByRole("button", { name: "Not checking · Retry" })).toBeNull();
  });

  it("back after two hours: the brief says since when, what is new and what resolved, marks the new row, and Got it clears it", async () => {
    surface.items = [{ id: "w1", severity: "warning", text: "Two connections need a new sign-in" }];
    const h = await shown(new ManualClock(NOON));
    await until(() => h.attention.get().items.length === 1 && h.attention.get().live);
    h.window.dispatchEvent(new Event("blur"));
    act(() => h.clock.advance(7_200_000));
    h.window.dispatchEvent(new Event("focus"));
    await settle();
    // Nothing new yet: no brief to tell.
    expect(text()).not.toContain("While you were away");
    surface.items = [{ id: "c9", severity: "critical", text: "Payroll sync failed" }];
    surface.rev++;
    await act(() => h.attention.refresh());
    expect(screen.getByText(/^While you were away/).textContent).toBe(
      "While you were away (since May 4, 2026, 09:00) · 1 new · 1 resolved",
    );
    expect(screen.getByRole("button", { name: /Payroll sync failed/ }).textContent).toBe("Payroll sync failedNew");
    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    await settle();
    expect(text()).not.toContain("While you were away");
    expect(screen.getByRole("button", { name: /Payroll sync failed/ }).textContent).toBe("Payroll sync failed");
  });

  it("turned off: says so and Turn it on opens the notification settings", async () => {
    const h = await shown();
    await until(() => h.attention.get().homeUuid !== null);
    act(() => h.attention.prefs.update({ enabled: false }));
    expect(text()).toBe("Needs youNeeds you is off on this computer.Turn it on");
    fireEvent.click(screen.getByRole("button", { name: "Turn it on" }));
    expect(services!.settings.get()).toEqual({ open: true, page: "notifications" });
  });
});
