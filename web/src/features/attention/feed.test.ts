// @vitest-environment jsdom
// The Needs-you feed against the fake platform's Home surface and its stream: reading, the
// stream's messages and reconnects, hiding items, the pace of checks on the injectable clock,
// banners and the brief, opening items, and the settings.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakePlatform } from "../../test/fakePlatform";
import type { FakeSurface, SurfaceItem } from "../../test/fakeZan";
import { startLanguage } from "../../i18n/i18n";
import { ManualClock } from "../../lib/clock";
import { cachedDataCleared } from "../../lib/persisted";
import { harness, settle, until, fakePlatformPerTest } from "../../test/harness";

const fake = fakePlatformPerTest();
let platform: FakePlatform;
let surface: FakeSurface;
beforeEach(() => {
  ({ platform, surface } = fake);
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
});

const item = (id: string, severity: string, extra: Partial<SurfaceItem> = {}): SurfaceItem => ({
  id,
  severity,
  text: `text ${id}`,
  ...extra,
});
const runs = (type: string) => platform.started.filter((s) => s.type === type);
const reads = () => runs("data.zan.attention").length;

async function started(items: SurfaceItem[] = []) {
  surface.items = items;
  const h = harness();
  await h.start();
  await until(() => h.attention.get().homeUuid !== null && h.attention.get().live);
  return h;
}

/**
 * A session whose requests are counted while in flight, with the time on the test clock at which
 * each workflow was asked for: `idle()` waits until every answer has arrived and been taken in,
 * so the clock only moves between answers.
 */
/** Walking the clock through half an hour and more of ticks takes a while on a busy machine. */
const WALK_TIMEOUT_MS = 120_000;

function watched() {
  const clock = new ManualClock(Date.now());
  const asked: { type: string; at: number }[] = [];
  let inFlight = 0;
  const watchedFetch: typeof fetch = async (url, init) => {
    inFlight++;
    try {
      if (String(url).endsWith("/api/workflows/start")) asked.push({ type: JSON.parse(String(init?.body)).workflow_type, at: clock.now() });
      const response = await fetch(url, init);
      const body = await response.arrayBuffer();
      return new Response(body, { status: response.status, headers: response.headers });
    } finally {
      inFlight--;
    }
  };
  const h = harness({ clock, fetch: watchedFetch });
  /** Waits until no request is in flight, also after the answers' own follow-ups have started. */
  const idle = async () => {
    do {
      await until(() => inFlight === 0);
      // One turn of the event loop takes in every answer that has arrived.
      await new Promise((r) => setTimeout(r, 0));
    } while (inFlight > 0);
  };
  /** The times each workflow of that type was asked for, and the gaps between them. */
  const times = (type: string) => asked.filter((a) => a.type === type).map((a) => a.at);
  const gaps = (type: string) =>
    times(type)
      .slice(1)
      .map((t, i) => t - times(type)[i]);
  /** Ticks every 15 s, as the window does, for `ms`. */
  const walk = async (ms: number) => {
    for (let t = 0; t < ms; t += 15_000) {
      clock.advance(15_000);
      h.tick();
      await idle();
    }
  };
  return Object.assign(h, { idle, times, gaps, walk });
}

describe("reading the Home surface", () => {
  it("reads the list, opens the stream with its protocols, nudges the Home and feeds the badge and tray", async () => {
    const h = await started([
      item("w1", "warning"),
      item("c1", "critical"),
      item("i1", "info"),
      item("c2", "critical"),
      item("w2", "warning"),
      item("w3", "warning"),
      item("staff:founder-queue:42", "critical"),
      item("w4", "warning"),
    ]);
    expect(h.attention.visible().map((i) => i.id)).toEqual(["c1", "c2", "w1", "w2", "w3", "w4", "i1"]);
    expect(h.attention.urgentCount()).toBe(6);
    expect(h.attention.trayItems(5)).toEqual(["c1", "c2", "w1", "w2", "w3"].map((id) => ({ id, label: `text ${id}` })));
    const stream = h.opener.opened.find((o) => o.url.includes("/streaming/surface/"))!;
    expect(stream.url).toBe(`${platform.origin.replace("http", "ws")}/stream/streaming/surface/surface-1`);
    expect(stream.protocols[0]).toBe("zunvek-surface.v1");
    expect(stream.protocols[2]).toBe("zunvek-organization.aaaaaaaa000000000000000000000001");
    await until(() => surface.signals.some((s) => s.tick_now === true));
    expect(surface.signals[0]).toMatchObject({
      surface_uuid: "surface-1",
      signal: { kind: "timer" },
      tick_now: true,
      organization_uuid: "AAAAAAAA-0000-0000-0000-000000000001",
    });
    expect(runs("data.zan.surface.home")[0].data).toMatchObject({ lang: expect.any(String) });
  });

  it("makes the Home when there is none; a Home that does not come back says so", async () => {
    surface.exists = false;
    const h = await started();
    expect(runs("zan.surface.create")).toHaveLength(1);
    expect(h.attention.get()).toMatchObject({ homeUuid: "surface-1", heartbeat: "active", error: null });

    platform.workflow("data.zan.surface.home", () => ({ is_terminal: true, state_data: {} }));
    platform.workflow("zan.surface.create", () => ({ is_terminal: true, state_data: { error: "" } }));
    const h2 = harness();
    await h2.start();
    await until(() => h2.attention.get().error === "No Home came back");
    expect(h2.attention.get().loading).toBe(false);
  });

  it("a Retry of the check that fails says so and what to do", async () => {
    const h = await started();
    platform.workflow("zan.surface.create", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: "read only" },
    }));
    await h.attention.retryHeartbeat();
    expect(h.toasts.get().map((toast) => toast.text)).toEqual([
      "Checking is still off: Merovant had a problem on its side. Retry in a few minutes.",
    ]);
  });
});

describe("the stream", () => {
  it("asks for the list after a change, not after a patch; a resync starts the cursor over; a reconnect names the cursor", async () => {
    const h = await started([item("w1", "warning")]);
    await settle();
    // The hello asks for the list in 0.5 s (a read the Home's nudge planned for later moves up).
    h.clock.advance(30_000);
    await until(() => reads() === 1);
    const r0 = reads();
    surface.items.push(item("c1", "critical"));
    surface.rev = 5;
    surface.push({ type: "surface.attention", seq: 7, attention_rev: 5 });
    await settle();
    h.clock.advance(499);
    await settle();
    expect(reads()).toBe(r0);
    h.clock.advance(1);
    await until(() => h.attention.urgentCount() === 2);
    expect(reads()).toBe(r0 + 1);
    surface.push({ type: "surface.patch", seq: 9 });
    await settle();
    h.clock.advance(2_000);
    await settle();
    expect(reads()).toBe(r0 + 1);
    // The service ends the connection: the next one asks for what came after the cursor.
    surface.sockets.at(-1)!.socket.close();
    await until(() => !h.attention.get().live);
    h.clock.advance(1_000);
    await until(() => surface.sockets.length === 2 && h.attention.get().live);
    expect(surface.sockets[1].afterSeq).toBe("9");
    surface.push({ type: "surface.resync" });
    await settle();
    h.clock.advance(500);
    await until(() => reads() === r0 + 2);
    surface.sockets.at(-1)!.socket.close();
    await until(() => !h.attention.get().live);
    h.clock.advance(1_000);
    await until(() => surface.sockets.length === 3);
    expect(surface.sockets[2].afterSeq).toBeNull();
  });

  it("a stream that greets after the Home's nudge planned a read in 30 s has the list read in 0.5 s", async () => {
    // No hello on connecting: the nudge answers first, while the stream is not live yet.
    surface.hello = () => null;
    const h = watched();
    await h.start();
    await until(() => surface.sockets.length === 1 && surface.signals.some((s) => s.tick_now === true));
    await h.idle();
    const before = reads();
    // Meanwhile the list changed; the greeting names the newer sequence number.
    surface.items = [item("c1", "critical")];
    surface.rev = 2;
    expect(surface.push({ type: "hello", organization_uuid: surface.organization, latest_seq: 2 })).toBe(1);
    await until(() => h.attention.get().live);
    h.clock.advance(499);
    await h.idle();
    expect(reads()).toBe(before);
    h.clock.advance(1);
    await until(() => h.attention.urgentCount() === 1);
    expect(reads()).toBe(before + 1);
    // The read planned for 30 s is not made on top of it.
    h.clock.advance(30_000);
    await h.idle();
    expect(reads()).toBe(before + 1);
  });

  it("a stream for another organization is closed and tried again only after 5 minutes", async () => {
    surface.hello = () => ({ type: "hello", organization_uuid: "bbbbbbbb-0000-0000-0000-000000000002", latest_seq: 1 });
    const h = harness();
    await h.start();
    await until(() => surface.sockets.length === 1);
    await until(() => surface.sockets[0].socket.readyState === surface.sockets[0].socket.CLOSED);
    expect(h.attention.get().live).toBe(false);
    h.clock.advance(299_999);
    await settle();
    expect(surface.sockets).toHaveLength(1);
    h.clock.advance(1);
    await until(() => surface.sockets.length === 2);
  });

  it("without a hello the waits double up to 30 s", async () => {
    surface.hello = () => null;
    const h = harness();
    await h.start();
    const attempts: number[] = [];
    for (let i = 0; i < 7; i++) {
      await until(() => surface.sockets.length === i + 1);
      attempts.push(h.clock.now());
      surface.sockets[i].socket.close();
      await settle();
      // Walk the clock in small steps until the next attempt.
      for (let n = 0; n < 400 && surface.sockets.length === i + 1; n++) {
        h.clock.advance(500);
        await settle(2);
      }
    }
    const waits = attempts.slice(1).map((t, i) => Math.round((t - attempts[i]) / 1000));
    expect(waits).toEqual([1, 2, 4, 8, 16, 30]);
  });
});

describe("hiding items", () => {
  it("dismiss and snooze hide at once and tell the Home", async () => {
    const h = await started([item("w1", "warning"), item("w2", "warning"), item("w3", "warning")]);
    const [w1, w2, w3] = h.attention.get().items;
    const dismissed = h.attention.dismiss(w1);
    expect(h.attention.get().items.map((i) => i.id)).toEqual(["w2", "w3"]);
    await dismissed;
    await h.attention.snoozeHour(w2);
    await h.attention.snoozeTomorrow(w3);
    const acks = surface.signals.filter((s) => s.signal.kind === "attention").map((s) => s.signal);
    expect(acks[0]).toEqual({ kind: "attention", id: "w1", action: "dismiss" });
    expect(acks[1]).toEqual({ kind: "attention", id: "w2", action: "snooze", until: new Date(h.clock.now() + 3_600_000).toISOString() });
    const tomorrow = new Date(acks[2].until);
    expect([tomorrow.getHours(), tomorrow.getMinutes(), tomorrow.getDate()]).toEqual([
      8,
      0,
      new Date(h.clock.now() + 86_400_000).getDate(),
    ]);
    expect(h.attention.get().items).toEqual([]);
  });

  it("a refused hide brings the item back with a toast; a list read meanwhile keeps it out", async () => {
    const h = await started([item("w1", "warning"), item("w2", "warning")]);
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    platform.workflow("zan.surface.signal", async (d) => {
      if (d.signal?.kind === "attention") {
        await held;
        return { is_terminal: true, terminal_status: "failed", state_data: { failure_reason: "read only" } };
      }
      return { is_terminal: true, state_data: {} };
    });
    const w1 = h.attention.get().items[0];
    const hiding = h.attention.dismiss(w1);
    surface.rev = 9;
    await h.attention.refresh();
    expect(h.attention.get().items.map((i) => i.id)).toEqual(["w2"]);
    release();
    await hiding;
    expect(h.attention.get().items.map((i) => i.id)).toEqual(["w2", "w1"]);
    expect(h.toasts.get().at(-1)?.text).toBe("Could not hide it: Merovant had a problem on its side. Retry in a few minutes.");
  });

  it("a list older than the one shown is ignored", async () => {
    surface.rev = 5;
    const h = await started([item("w1", "warning")]);
    surface.items = [];
    surface.rev = 4;
    await h.attention.refresh();
    expect(h.attention.get().items.map((i) => i.id)).toEqual(["w1"]);
  });
});

describe("the pace of checks", () => {
  it(
    "without the stream: the list is read every 5 minutes and the Home touched every 10",
    async () => {
      surface.hello = () => null;
      const h = watched();
      await h.start();
      await until(() => h.times("zan.surface.signal").length === 1);
      await h.idle();
      await h.walk(2_400_000);
      expect(h.gaps("data.zan.attention")).toEqual(Array(7).fill(300_000));
      expect(h.gaps("zan.surface.touch")).toEqual(Array(3).fill(600_000));
    },
    WALK_TIMEOUT_MS,
  );

  it(
    "with the stream: the list is read every 30 minutes, the Home still touched every 10",
    async () => {
      const h = watched();
      await h.start();
      await until(() => h.attention.get().live);
      await h.idle();
      await h.walk(3_660_000);
      const reads = h.times("data.zan.attention");
      // The first read answers the stream's hello; the next ones are the safety checks.
      expect(h.gaps("data.zan.attention").slice(1)).toEqual([1_800_000]);
      expect(reads).toHaveLength(3);
      expect(h.gaps("zan.surface.touch")).toEqual(Array(6).fill(600_000));
    },
    WALK_TIMEOUT_MS,
  );

  it(
    "a failed read still counts: the next comes 5 minutes later, not on the next tick",
    async () => {
      surface.hello = () => null;
      const h = watched();
      await h.start();
      await until(() => h.times("zan.surface.signal").length === 1);
      await h.idle();
      platform.workflow("data.zan.attention", () => ({
        is_terminal: true,
        terminal_status: "failed",
        state_data: { failure_reason: "busy" },
      }));
      await h.walk(1_200_000);
      expect(h.attention.get().error).toBe("busy");
      expect(h.gaps("data.zan.attention")).toEqual(Array(3).fill(300_000));
    },
    WALK_TIMEOUT_MS,
  );
});

describe("coming back to the window", () => {
  it.each([
    { away: 600_000, nudged: true, read: false },
    { away: 599_999, nudged: false, read: true },
    { away: 30_000, nudged: false, read: false },
  ])("back after $away ms away: Home nudged = $nudged, list read = $read", async ({ away, nudged, read }) => {
    const h = watched();
    await h.start();
    await until(() => h.attention.get().live);
    h.clock.advance(30_000);
    await h.idle();
    const [nudges, lists] = [h.times("zan.surface.signal").length, h.times("data.zan.attention").length];
    // The last read is 30 s old when the window is left.
    h.window.dispatchEvent(new Event("blur"));
    h.clock.advance(away);
    await h.idle();
    h.window.dispatchEvent(new Event("focus"));
    await h.idle();
    expect(h.times("zan.surface.signal").length - nudges).toBe(nudged ? 1 : 0);
    expect(h.times("data.zan.attention").length - lists).toBe(read ? 1 : 0);
  });

  it("a touch of the Home that failed is tried again on the next tick, not ten minutes later", async () => {
    surface.hello = () => null;
    const h = watched();
    await h.start();
    await until(() => h.times("zan.surface.signal").length === 1);
    await h.idle();
    let refuse = true;
    platform.workflow("zan.surface.touch", () =>
      refuse
        ? { is_terminal: true, terminal_status: "failed", state_data: { failure_reason: "busy" } }
        : { is_terminal: true, state_data: { heartbeat_status: "paused" } },
    );
    await h.walk(15_000);
    expect(h.times("zan.surface.touch")).toHaveLength(1);
    refuse = false;
    await h.walk(15_000);
    expect(h.gaps("zan.surface.touch")).toEqual([15_000]);
    expect(h.attention.get().heartbeat).toBe("paused");
    await h.walk(600_000);
    expect(h.gaps("zan.surface.touch")).toEqual([15_000, 600_000]);
  });
});

describe("banners and the brief", () => {
  it("the first read tells the critical item and sums up the warnings; the same items are not told twice", async () => {
    const h = await started([item("c1", "critical"), item("w1", "warning"), item("w2", "warning"), item("i1", "info")]);
    expect(h.notified).toEqual([
      { id: "attention:c1", title: "Needs you now", body: "text c1" },
      { id: "attention:summary", title: "2 things need you", body: "text w1 · text w2" },
    ]);
    await h.attention.refresh();
    expect(h.notified).toHaveLength(2);
    expect(JSON.parse(localStorage.getItem("vistrel.attention.announced.aaaaaaaa000000000000000000000001")!)).toEqual({
      c1: "critical",
      w1: "warning",
      w2: "warning",
    });
  });

  it("back after two hours away: a brief gathers what is new and resolved, told as one notification", async () => {
    const h = await started([item("w1", "warning")]);
    h.notified.length = 0;
    h.window.dispatchEvent(new Event("blur"));
    h.clock.advance(7_320_000);
    await settle();
    h.window.dispatchEvent(new Event("focus"));
    expect(h.attention.get().brief).toMatchObject({ fresh: [], resolved: 0 });
    surface.items = [item("c9", "critical")];
    surface.rev++;
    await h.attention.refresh();
    expect(h.attention.get().brief).toMatchObject({ fresh: ["c9"], resolved: 1 });
    expect(h.notified).toEqual([{ id: "attention:brief", title: "While you were away", body: "1 new · 1 resolved" }]);
    h.attention.clearBrief();
    expect(h.attention.get().brief).toBeNull();
  });
});

describe("the brief's timing and quiet hours", () => {
  // The settings are kept in memory beside storage: forget them after each test.
  afterEach(() => cachedDataCleared.emit());

  /** Signed in with nothing urgent, then away (window blurred) for `ms` and back, every answer in. */
  async function backAfter(ms: number) {
    surface.items = [item("i1", "info")];
    const h = watched();
    await h.start();
    await until(() => h.attention.get().live);
    // The hello asks for the list in half a second, unless the Home's nudge already did in 30 s.
    await later(h, 30_000);
    expect(h.times("data.zan.attention")).toHaveLength(1);
    h.notified.length = 0;
    h.window.dispatchEvent(new Event("blur"));
    await later(h, ms);
    h.window.dispatchEvent(new Event("focus"));
    await h.idle();
    return h;
  }
  /** Moves the clock on and lets the reads it starts finish. */
  async function later(h: ReturnType<typeof watched>, ms: number) {
    h.clock.advance(ms);
    await h.idle();
  }
  async function listChanges(h: ReturnType<typeof watched>, items: SurfaceItem[]) {
    surface.items = items;
    surface.rev++;
    await h.attention.refresh();
  }
  /** "HH:MM" of the whole hour `hours` away from the clock's local hour. */
  const hourFrom = (now: number, hours: number) => `${String((new Date(now).getHours() + 24 + hours) % 24).padStart(2, "0")}:00`;

  it.each([
    { away: 7_199_999, brief: false },
    { away: 7_200_000, brief: true },
  ])("away for $away ms: a brief begins = $brief", async ({ away, brief }) => {
    const h = await backAfter(away);
    if (brief) expect(h.attention.get().brief).toEqual({ since: h.clock.now() - away, fresh: [], resolved: 0 });
    else expect(h.attention.get().brief).toBeNull();
  });

  const ACTIVE_KEY = "vistrel.attention.active.aaaaaaaa000000000000000000000001";

  it.each([
    { lastHere: 7_200_000, brief: true },
    { lastHere: 7_199_999, brief: false },
    { lastHere: null, brief: false },
  ])("signed in $lastHere ms after the person was last here: a brief begins = $brief", async ({ lastHere, brief }) => {
    const h = watched();
    const start = h.clock.now();
    if (lastHere !== null) localStorage.setItem(ACTIVE_KEY, JSON.stringify(start - lastHere));
    await h.start();
    await until(() => h.attention.get().homeUuid !== null);
    expect(h.attention.get().brief).toEqual(brief ? { since: start - lastHere!, fresh: [], resolved: 0 } : null);
    // Being here is written at once, and again on a tick a minute later, not sooner.
    expect(JSON.parse(localStorage.getItem(ACTIVE_KEY)!)).toBe(start);
    await h.idle();
    for (const [step, written] of [
      [59_999, start],
      [1, start + 60_000],
    ]) {
      h.clock.advance(step);
      h.tick();
      await h.idle();
      expect(JSON.parse(localStorage.getItem(ACTIVE_KEY)!)).toBe(written);
    }
  });

  it.each([
    { gap: 119_999, nudged: false, brief: false },
    { gap: 120_000, nudged: true, brief: false },
    { gap: 7_200_000, nudged: true, brief: true },
  ])("a tick $gap ms after the last one (the computer slept): Home nudged = $nudged, brief = $brief", async ({ gap, nudged, brief }) => {
    const h = watched();
    await h.start();
    await until(() => h.attention.get().live);
    await h.idle();
    h.tick();
    await h.idle();
    const nudges = () => surface.signals.filter((s) => s.tick_now === true).length;
    const before = nudges();
    h.clock.advance(gap);
    await h.idle();
    h.tick();
    await h.idle();
    expect(nudges()).toBe(before + (nudged ? 1 : 0));
    expect(h.attention.get().brief).toEqual(brief ? { since: h.clock.now() - gap, fresh: [], resolved: 0 } : null);
  });

  it("the brief gathers for 2 minutes after the return; after that each new item gets its banner again", async () => {
    const h = await backAfter(7_200_000);
    await later(h, 119_999);
    await listChanges(h, [item("c1", "critical")]);
    expect(h.notified).toEqual([{ id: "attention:brief", title: "While you were away", body: "1 new · 0 resolved" }]);
    await later(h, 1);
    await listChanges(h, [item("c1", "critical"), item("c2", "critical")]);
    expect(h.notified.slice(1)).toEqual([{ id: "attention:c2", title: "Needs you now", body: "text c2" }]);
    expect(h.attention.get().brief).toMatchObject({ fresh: ["c1"], resolved: 0 });
  });

  it.each([
    { quiet: true, fresh: "warning", told: false },
    { quiet: true, fresh: "critical", told: true },
    { quiet: false, fresh: "warning", told: true },
  ])("quiet hours $quiet, a new $fresh item while the brief gathers: told = $told", async ({ quiet, fresh, told }) => {
    const h = await backAfter(7_200_000);
    const now = h.clock.now();
    h.attention.prefs.update(
      quiet ? { quietStart: hourFrom(now, -1), quietEnd: hourFrom(now, 1) } : { quietStart: hourFrom(now, 1), quietEnd: hourFrom(now, 2) },
    );
    await listChanges(h, [item("n1", fresh)]);
    expect(h.attention.get().brief).toMatchObject({ fresh: ["n1"], resolved: 0 });
    expect(h.notified).toEqual(told ? [{ id: "attention:brief", title: "While you were away", body: "1 new · 0 resolved" }] : []);
  });
});

describe("opening items", () => {
  it("an item for ZAN opens a new conversation that sends what the item is; an unknown id shows the overview", async () => {
    const h = await started([item("w1", "warning", { action: { kind: "ask", text: "Why does the sync fail?" }, detail: "3 runs" })]);
    h.navigation.selectSection("activity");
    h.attention.openItemById("w1");
    await until(() => h.view.get().section === "chat" && h.view.get().conversationId !== null);
    const id = h.view.get().conversationId!;
    expect(runs("chat.conversation.create").at(-1)!.data.title).toBe("text w1");
    const first = h.assistant.takeFirstMessage(id)!;
    expect(first.split("\n").slice(0, 7)).toEqual([
      "text w1",
      "",
      "Why does the sync fail?",
      "",
      "What I see:",
      "- Severity: warning",
      "- Detail: 3 runs",
    ]);
    expect(h.assistant.get().conversations[0]).toMatchObject({ id, preview: first });
    h.attention.openItemById("attention-gone");
    expect(h.view.get().section).toBe("overview");
  });

  it("Send to ZAN fails with the reason when the conversation cannot be made", async () => {
    const h = await started([item("c1", "critical", { action: { kind: "card", source: { workflow_type: "staff.list-founder-queue" } } })]);
    platform.workflow("chat.conversation.create", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: "quota" },
    }));
    await expect(h.attention.sendToZan(h.attention.get().items[0])).rejects.toThrow("quota");
    h.attention.openItem(h.attention.get().items[0]);
    expect(h.view.get().section).toBe("decisions");
  });
});

describe("opening items where they are fixed", () => {
  const card = (workflow_type: string, input: Record<string, unknown> = {}) => ({ kind: "card", source: { workflow_type, input } });
  it.each([
    {
      what: "an agent's item",
      action: card("data.agents.health", { agent_config_uuid: "ac1" }),
      view: { mode: "staff" },
      selected: ["config:ac1"],
    },
    { what: "an item about agents in general", action: card("agents.list"), view: { mode: "staff" }, selected: [] },
    {
      what: "a link",
      action: { kind: "link", url: "https://status.example/incident" },
      view: { section: "activity" },
      opened: "https://status.example/incident",
    },
  ])("$what", async ({ action, view, selected = [], opened }) => {
    const h = await started([item("n1", "warning", { action })]);
    const chosen: string[] = [];
    h.navigation.handle({ selectAgent: (id) => chosen.push(id) });
    const urls: string[] = [];
    const open = vi.spyOn(window, "open").mockImplementation((url) => (urls.push(String(url)), null));
    h.navigation.selectSection("activity");
    h.attention.openItem(h.attention.get().items[0]);
    await settle(2);
    open.mockRestore();
    expect(h.view.get()).toMatchObject(view);
    expect(chosen).toEqual(selected);
    expect(urls).toEqual(opened ? [opened] : []);
    expect(h.toasts.get()).toEqual([]);
  });

  it("a link that does not open, or a chat that cannot be made, says so in a toast", async () => {
    const h = await started([
      item("l1", "warning", { action: { kind: "link", url: "https://status.example/incident" } }),
      item("a1", "warning", { action: { kind: "ask", text: "Why?" } }),
    ]);
    const open = vi.spyOn(window, "open").mockImplementation(() => {
      throw new Error("No browser could be started.");
    });
    h.attention.openItemById("l1");
    await until(() => h.toasts.get().length === 1);
    open.mockRestore();
    platform.workflow("chat.conversation.create", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: "quota" },
    }));
    h.attention.openItemById("a1");
    await until(() => h.toasts.get().length === 2);
    expect(h.toasts.get().map((t) => t.text)).toEqual([
      "No browser could be started.",
      "Could not open the ZAN chat: Merovant had a problem on its side. Retry in a few minutes.",
    ]);
  });
});

describe("the settings", () => {
  it("turning Needs you off empties the feed and stops the stream; on again reads it anew", async () => {
    const h = await started([item("c1", "critical")]);
    expect(h.attention.urgentCount()).toBe(1);
    h.attention.prefs.update({ enabled: false });
    expect(h.attention.get()).toMatchObject({ org: null, items: [], live: false });
    expect(h.attention.urgentCount()).toBe(0);
    const homes = runs("data.zan.surface.home").length;
    h.attention.prefs.update({ enabled: true });
    await until(() => runs("data.zan.surface.home").length === homes + 1 && h.attention.urgentCount() === 1);
    expect(JSON.parse(localStorage.getItem("vistrel.attention.prefs")!)).toEqual({
      enabled: true,
      banners: true,
      quietStart: "",
      quietEnd: "",
    });
  });

  it("Needs you off at sign-in: the Home is not read", async () => {
    localStorage.setItem("vistrel.attention.prefs", JSON.stringify({ enabled: false }));
    cachedDataCleared.emit();
    try {
      const h = harness();
      await h.start();
      h.tick();
      await settle();
      expect(runs("data.zan.surface.home")).toHaveLength(0);
      expect(h.attention.get()).toMatchObject({ org: null, loading: false });
    } finally {
      cachedDataCleared.emit();
    }
  });

  it("a Home that could not be read is read again on the next tick", async () => {
    platform.workflow("data.zan.surface.home", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: "busy" },
    }));
    const h = harness();
    await h.start();
    await until(() => h.attention.get().error === "busy" && !h.attention.get().loading);
    surface.items = [item("c1", "critical")];
    platform.workflow("data.zan.surface.home", () => ({
      is_terminal: true,
      state_data: { surface_uuid: "surface-1", attention: surface.items, attention_rev: 2 },
    }));
    h.tick();
    await until(() => h.attention.urgentCount() === 1);
    expect(runs("data.zan.surface.home")).toHaveLength(2);
  });

  it("sign-out stops the feed", async () => {
    const h = await started([item("c1", "critical")]);
    await h.session.signOut();
    expect(h.attention.get()).toMatchObject({ org: null, items: [], homeUuid: null });
    await settle();
    expect(surface.sockets.at(-1)!.socket.readyState).not.toBe(surface.sockets.at(-1)!.socket.OPEN);
  });
});
