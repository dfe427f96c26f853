// @vitest-environment jsdom
// The Needs-you feed against the fake platform's Home surface and its stream: reading, the
// stream's messages and reconnects, hiding items, the pace of checks on the injectable clock,
// banners and the brief, opening items, and the settings.
import { beforeEach, describe, expect, it } from "vitest";
import type { FakePlatform } from "../../test/fakePlatform";
import type { FakeSurface, SurfaceItem } from "../../test/fakeZan";
import { harness, settle, until, fakePlatformPerTest } from "../assistant/test/harness";
import { CHANGE_REFRESH_MS, POLL_MS, SAFETY_POLL_MS, TOUCH_MS, WAKE_GAP_MS, BRIEF_AWAY_MS } from "./feed";
import { WRONG_ORG_WAIT_MS } from "./stream";

const fake = fakePlatformPerTest();
let platform: FakePlatform;
let surface: FakeSurface;
beforeEach(() => ({ platform, surface } = fake));

const item = (id: string, severity: string, extra: Partial<SurfaceItem> = {}): SurfaceItem => ({ id, severity, text: `text ${id}`, ...extra });
const runs = (type: string) => platform.started.filter((s) => s.type === type);
const reads = () => runs("data.zan.attention").length;

async function started(items: SurfaceItem[] = []) {
  surface.items = items;
  const h = harness();
  await h.start();
  await until(() => h.attention.get().homeUuid !== null && h.attention.get().live);
  return h;
}

describe("reading the Home surface", () => {
  it("reads the list, opens the stream with its protocols, nudges the Home and feeds the badge and tray", async () => {
    const h = await started([
      item("w1", "warning"), item("c1", "critical"), item("i1", "info"), item("c2", "critical"), item("w2", "warning"),
      item("w3", "warning"), item("staff:founder-queue:42", "critical"), item("w4", "warning"),
    ]);
    expect(h.attention.visible().map((i) => i.id)).toEqual(["c1", "c2", "w1", "w2", "w3", "w4", "i1"]);
    expect(h.attention.urgentCount()).toBe(6);
    expect(h.attention.trayItems(5)).toEqual(["c1", "c2", "w1", "w2", "w3"].map((id) => ({ id, label: `text ${id}` })));
    const stream = h.opener.opened.find((o) => o.url.includes("/streaming/surface/"))!;
    expect(stream.url).toBe(`${platform.origin.replace("http", "ws")}/stream/streaming/surface/surface-1`);
    expect(stream.protocols[0]).toBe("zunvek-surface.v1");
    expect(stream.protocols[2]).toBe("zunvek-organization.aaaaaaaa000000000000000000000001");
    await until(() => surface.signals.some((s) => s.tick_now === true));
    expect(surface.signals[0]).toMatchObject({ surface_uuid: "surface-1", signal: { kind: "timer" }, tick_now: true, organization_uuid: "AAAAAAAA-0000-0000-0000-000000000001" });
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
});

describe("the stream", () => {
  it("asks for the list after a change, not after a patch; a resync starts the cursor over; a reconnect names the cursor", async () => {
    const h = await started([item("w1", "warning")]);
    await settle();
    // The hello asks for the list in 0.5 s, unless the Home's nudge already asked for it in 30 s.
    h.clock.advance(30_000);
    await until(() => reads() === 1);
    const r0 = reads();
    surface.items.push(item("c1", "critical"));
    surface.rev = 5;
    surface.push({ type: "surface.attention", seq: 7, attention_rev: 5 });
    await settle();
    h.clock.advance(CHANGE_REFRESH_MS);
    await until(() => h.attention.urgentCount() === 2);
    expect(reads()).toBe(r0 + 1);
    surface.push({ type: "surface.patch", seq: 9 });
    await settle();
    h.clock.advance(CHANGE_REFRESH_MS * 4);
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
    h.clock.advance(CHANGE_REFRESH_MS);
    await until(() => reads() === r0 + 2);
    surface.sockets.at(-1)!.socket.close();
    await until(() => !h.attention.get().live);
    h.clock.advance(1_000);
    await until(() => surface.sockets.length === 3);
    expect(surface.sockets[2].afterSeq).toBeNull();
  });

  it("a stream for another organization is closed and tried again only after 5 minutes", async () => {
    surface.hello = () => ({ type: "hello", organization_uuid: "bbbbbbbb-0000-0000-0000-000000000002", latest_seq: 1 });
    const h = harness();
    await h.start();
    await until(() => surface.sockets.length === 1);
    await until(() => surface.sockets[0].socket.readyState === surface.sockets[0].socket.CLOSED);
    expect(h.attention.get().live).toBe(false);
    h.clock.advance(WRONG_ORG_WAIT_MS - 1);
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
    expect([tomorrow.getHours(), tomorrow.getMinutes(), tomorrow.getDate()]).toEqual([8, 0, new Date(h.clock.now() + 86_400_000).getDate()]);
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
    expect(h.toasts.get().at(-1)?.text).toBe("Could not hide it: read only");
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
  it("without the stream: read every 5 minutes and touch the Home every 10; with it, read every 30", async () => {
    surface.hello = () => null;
    const h = harness();
    await h.start();
    await until(() => h.attention.get().homeUuid !== null);
    await settle();
    const touches = () => runs("zan.surface.touch").length;
    const step = async (ms: number) => {
      for (let t = 0; t < ms; t += 15_000) {
        h.clock.advance(15_000);
        h.tick();
        await settle(3);
      }
      await settle();
    };
    const r0 = reads();
    await step(POLL_MS);
    expect(reads()).toBeGreaterThanOrEqual(r0 + 1);
    expect(touches()).toBeGreaterThanOrEqual(1);
    const [r1, t1] = [reads(), touches()];
    await step(TOUCH_MS);
    expect(reads() - r1).toBe(2);
    expect(touches() - t1).toBe(1);

    surface.hello = null;
    const live = await started();
    await settle();
    const l0 = runs("data.zan.attention").length;
    for (let t = 0; t < SAFETY_POLL_MS - 60_000; t += 15_000) {
      live.clock.advance(15_000);
      live.tick();
    }
    await settle();
    expect(runs("data.zan.attention").length - l0).toBeLessThanOrEqual(1);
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
    expect(JSON.parse(localStorage.getItem("vistrel.attention.announced.aaaaaaaa000000000000000000000001")!))
      .toEqual({ c1: "critical", w1: "warning", w2: "warning" });
  });

  it("back after two hours away: a brief gathers what is new and resolved, told as one notification", async () => {
    const h = await started([item("w1", "warning")]);
    h.notified.length = 0;
    h.window.dispatchEvent(new Event("blur"));
    h.clock.advance(BRIEF_AWAY_MS + WAKE_GAP_MS);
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

describe("opening items", () => {
  it("an item for ZAN opens a new conversation that sends what the item is; an unknown id shows the overview", async () => {
    const h = await started([item("w1", "warning", { action: { kind: "ask", text: "Why does the sync fail?" }, detail: "3 runs" })]);
    h.session.selectSection("activity");
    h.attention.openItemById("w1");
    await until(() => h.session.get().section === "chat" && h.session.get().conversationId !== null);
    const id = h.session.get().conversationId!;
    expect(runs("chat.conversation.create").at(-1)!.data.title).toBe("text w1");
    const first = h.assistant.takeFirstMessage(id)!;
    expect(first.split("\n").slice(0, 7)).toEqual(["text w1", "", "Why does the sync fail?", "", "What I see:", "- Severity: warning", "- Detail: 3 runs"]);
    expect(h.assistant.get().conversations[0]).toMatchObject({ id, preview: first });
    h.attention.openItemById("attention-gone");
    expect(h.session.get().section).toBe("overview");
  });

  it("Send to ZAN fails with the reason when the conversation cannot be made", async () => {
    const h = await started([item("c1", "critical", { action: { kind: "card", source: { workflow_type: "staff.list-founder-queue" } } })]);
    platform.workflow("chat.conversation.create", () => ({ is_terminal: true, terminal_status: "failed", state_data: { failure_reason: "quota" } }));
    await expect(h.attention.sendToZan(h.attention.get().items[0])).rejects.toThrow("quota");
    h.attention.openItem(h.attention.get().items[0]);
    expect(h.session.get().section).toBe("decisions");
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
    expect(JSON.parse(localStorage.getItem("vistrel.attention.prefs")!)).toEqual({ enabled: true, banners: true, quietStart: "", quietEnd: "" });
  });

  it("sign-out stops the feed", async () => {
    const h = await started([item("c1", "critical")]);
    await h.session.signOut();
    expect(h.attention.get()).toMatchObject({ org: null, items: [], homeUuid: null });
    await settle();
    expect(surface.sockets.at(-1)!.socket.readyState).not.toBe(surface.sockets.at(-1)!.socket.OPEN);
  });
});
