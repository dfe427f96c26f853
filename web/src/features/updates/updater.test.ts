// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ManualClock } from "../../lib/clock";
import type { UpdateEvent, UpdateOffer } from "../../native/contract";
import { asBrowser, installFakeBridge } from "../../test/setup";
import { downloadPercent, Updater, UPDATE_CHECK_EVERY_MS, type UpdaterHost } from "./updater";
import { installFromAbout } from "./aboutFacts";
import { en as sheetTexts } from "./sheetMessages";

class Host implements UpdaterHost {
  running: string | Error = "0.1.69";
  offer: UpdateOffer | Error | null = null;
  closed: number[] = [];
  messages: [string, string, boolean][] = [];
  events: UpdateEvent[] = [];
  installError: Error | null = null;
  restarted = 0;
  checks = 0;
  async runningVersion() {
    if (this.running instanceof Error) throw this.running;
    return this.running;
  }
  async check() {
    this.checks++;
    if (this.offer instanceof Error) throw this.offer;
    return this.offer;
  }
  async downloadAndInstall(_rid: number, onEvent: (e: UpdateEvent) => void) {
    for (const e of this.events) onEvent(e);
    if (this.installError) throw this.installError;
  }
  async close(rid: number) {
    this.closed.push(rid);
  }
  async restart() {
    this.restarted++;
  }
  async message(text: string, title: string, error: boolean) {
    this.messages.push([text, title, error]);
  }
}

const offer = (version: string, rid = 7): UpdateOffer => ({ rid, version, body: "  notes \n", date: "2026-12-01T10:00:00Z" });

beforeEach(() => localStorage.clear());

describe("update checks", () => {
  it("a newer version is offered; an interactive check opens the sheet", async () => {
    const host = new Host();
    host.offer = offer("0.1.70");
    const u = new Updater(host, new ManualClock());
    await u.checkForUpdates(false);
    expect(u.get()).toMatchObject({
      phase: "ready",
      version: "0.1.70",
      notes: "notes",
      date: "2026-12-01T10:00:00Z",
      sheet: false,
      dismissed: false,
      currentVersion: "0.1.69",
    });
    await u.checkForUpdates(true);
    expect(u.get()).toMatchObject({ sheet: true });
    await u.checkForUpdates(false);
    expect(u.get()).toMatchObject({ sheet: true });
  });

  it.each([
    ["nothing offered", null],
    ["the same version", offer("0.1.69")],
    ["an older pre-release", offer("0.1.69-beta")],
  ])("%s: idle, the offer closed, and an interactive check says so", async (_n, o) => {
    const host = new Host();
    host.offer = o;
    localStorage.setItem("vistrel.update.errorDismissed", "1");
    const u = new Updater(host, new ManualClock());
    await u.checkForUpdates(true);
    expect(u.get()).toEqual({ phase: "idle" });
    expect(host.closed).toEqual(o ? [o.rid] : []);
    expect(host.messages).toEqual([["You’re running the latest version of Merovant Vistrel.", "No Updates Available", false]]);
    expect(localStorage.getItem("vistrel.update.errorDismissed")).toBeNull();
  });

  it("an update kept from an earlier check is released when no longer offered", async () => {
    const host = new Host();
    host.offer = offer("0.1.70", 7);
    const u = new Updater(host, new ManualClock());
    await u.checkForUpdates(false);
    host.offer = offer("0.1.71", 8);
    await u.checkForUpdates(false);
    host.offer = null;
    await u.checkForUpdates(false);
    expect(host.closed).toEqual([7, 8]);
    expect(u.get()).toEqual({ phase: "idle" });
    // Quiet checks tell nothing in a dialog.
    expect(host.messages).toEqual([]);
  });

  it("with the running version unknown any offered version is newer", async () => {
    const host = new Host();
    host.running = new Error("no app plugin");
    host.offer = offer("0.0.1");
    const u = new Updater(host, new ManualClock());
    await u.checkForUpdates(false);
    expect(u.get()).toMatchObject({ phase: "ready", currentVersion: null });
    // An offer without notes or date, that names the version it replaces.
    host.offer = { rid: 8, version: "0.1.70", currentVersion: "0.1.68" };
    await u.checkForUpdates(false);
    expect(u.get()).toMatchObject({ phase: "ready", version: "0.1.70", notes: "", date: null, currentVersion: "0.1.68" });
  });

  it("the sheet stays as the person left it across quiet checks of the same version, and closes for a newer one", async () => {
    const host = new Host();
    host.offer = offer("0.1.70");
    const u = new Updater(host, new ManualClock());
    u.openSheet(true);
    expect(u.get()).toEqual({ phase: "idle" });
    await u.checkForUpdates(true);
    u.openSheet(false);
    await u.checkForUpdates(false);
    expect(u.get()).toMatchObject({ version: "0.1.70", sheet: false });
    u.openSheet(true);
    await u.checkForUpdates(false);
    expect(u.get()).toMatchObject({ version: "0.1.70", sheet: true });
    host.offer = offer("0.1.71", 8);
    await u.checkForUpdates(false);
    expect(u.get()).toMatchObject({ version: "0.1.71", sheet: false });
  });

  it("Later hides the banner for that version only", async () => {
    const host = new Host();
    host.offer = offer("0.1.70");
    const u = new Updater(host, new ManualClock());
    await u.checkForUpdates(false);
    u.dismiss();
    expect(u.get()).toMatchObject({ version: "0.1.70", dismissed: true });
    expect(localStorage.getItem("vistrel.update.dismissed")).toBe("0.1.70");
    await u.checkForUpdates(false);
    expect(u.get()).toMatchObject({ dismissed: true });
    host.offer = offer("0.1.71", 8);
    await u.checkForUpdates(false);
    expect(u.get()).toMatchObject({ version: "0.1.71", dismissed: false });
  });

  it("a quiet failure shows the error banner until dismissed; an answer clears the dismissal", async () => {
    const host = new Host();
    host.offer = new Error("offline");
    const u = new Updater(host, new ManualClock());
    await u.checkForUpdates(false);
    expect(u.get()).toEqual({ phase: "error", dismissed: false });
    u.dismiss();
    await u.checkForUpdates(false);
    expect(u.get()).toEqual({ phase: "error", dismissed: true });
    const again = new Updater(host, new ManualClock());
    await again.checkForUpdates(false);
    expect(again.get()).toEqual({ phase: "idle" });
    host.offer = null;
    await again.checkForUpdates(false);
    host.offer = new Error("offline");
    await again.checkForUpdates(false);
    expect(again.get()).toEqual({ phase: "error", dismissed: false });
  });

  it("a quiet failure while an update is offered keeps the offer's banner", async () => {
    const host = new Host();
    host.offer = offer("0.1.70");
    const u = new Updater(host, new ManualClock());
    await u.checkForUpdates(false);
    host.offer = new Error("offline");
    await u.checkForUpdates(false);
    expect(u.get()).toMatchObject({ phase: "ready", version: "0.1.70", dismissed: false });
  });

  it("an interactive failure shows a dialog and leaves the state", async () => {
    const host = new Host();
    host.offer = new Error("offline");
    const u = new Updater(host, new ManualClock());
    await u.checkForUpdates(true);
    expect(u.get()).toEqual({ phase: "idle" });
    expect(host.messages).toEqual([["Could not check for updates: offline", "Update Check Failed", true]]);
  });

  it("installs with progress and restarts", async () => {
    const host = new Host();
    host.offer = offer("0.1.70");
    const seen: unknown[] = [];
    const u = new Updater(host, new ManualClock());
    u.subscribe(() => {
      const s = u.get();
      if (s.phase === "installing") seen.push([s.downloaded, s.total, s.step]);
    });
    host.events = [
      { event: "Progress", data: { chunkLength: 5 } },
      { event: "Started", data: { contentLength: 100 } },
      { event: "Progress", data: { chunkLength: 45 } },
      { event: "Finished" },
    ];
    await u.checkForUpdates(true);
    await u.install();
    expect(seen).toEqual([
      [0, null, "downloading"],
      [5, null, "downloading"],
      [5, 100, "downloading"],
      [50, 100, "downloading"],
      [50, 100, "installing"],
    ]);
    expect(host.restarted).toBe(1);
  });

  it.each<[string, UpdateOffer | Error, number[]]>([
    ["finds a newer version", offer("0.1.71", 8), [8]],
    ["fails", new Error("offline"), []],
  ])("a check that %s while an update installs leaves the install showing", async (_n, answer, closed) => {
    const host = new Host();
    host.offer = offer("0.1.70", 7);
    const u = new Updater(host, new ManualClock());
    await u.checkForUpdates(false);
    let answerCheck!: () => void;
    host.check = () => {
      host.checks++;
      return new Promise<UpdateOffer | null>((resolve, reject) => {
        answerCheck = () => (answer instanceof Error ? reject(answer) : resolve(answer));
      });
    };
    host.downloadAndInstall = () => new Promise<void>(() => {});
    const checking = u.checkForUpdates(false);
    await vi.waitFor(() => expect(host.checks).toBe(2));
    void u.install();
    answerCheck();
    await checking;
    const installing = { phase: "installing", version: "0.1.70", downloaded: 0, total: null, step: "downloading" };
    expect(u.get()).toMatchObject(installing);
    expect(host.closed).toEqual(closed);
    // A check asked for while it installs asks nothing of the update service.
    await u.checkForUpdates(true);
    expect(host.checks).toBe(2);
    expect(host.messages).toEqual([]);
    expect(u.get()).toMatchObject(installing);
  });

  it("a failed install can be closed back to the offer", async () => {
    const host = new Host();
    host.offer = offer("0.1.70");
    host.installError = new Error("signature mismatch");
    const u = new Updater(host, new ManualClock());
    await u.checkForUpdates(true);
    await u.install();
    expect(u.get()).toEqual({ phase: "install-failed", version: "0.1.70", message: "signature mismatch" });
    u.closeFailure();
    expect(u.get()).toEqual({
      phase: "ready",
      version: "0.1.70",
      notes: "",
      date: null,
      currentVersion: null,
      dismissed: false,
      sheet: false,
    });
    // The offer is kept: a second try installs it.
    host.installError = null;
    await u.install();
    expect(host.restarted).toBe(1);
  });

  // The About page's Install and restart: what it installs, and the toast that says why it did not.
  it.each<[string, UpdateOffer | Error | null, Error | null, number, string[]]>([
    ["an update offered installs and restarts", offer("0.1.70"), null, 1, []],
    ["nothing offered says so", null, null, 0, ["info: There’s no update to install."]],
    ["a check that fails says why", new Error("offline"), null, 0, ["error: Couldn’t install the update: offline"]],
    ["an install that fails says why", offer("0.1.70"), new Error("disk full"), 0, ["error: Couldn’t install the update: disk full"]],
  ])("from the About page, %s", async (_name, answer, installError, restarts, toasts) => {
    const host = new Host();
    host.offer = answer;
    host.installError = installError;
    const told: string[] = [];
    await installFromAbout(
      {
        info: (text) => told.push(`info: ${text}`),
        error: (text) => told.push(`error: ${text}`),
      },
      // The page's texts in English, whatever language an earlier test left chosen.
      (key, values) => sheetTexts[key].replace("{error}", values?.error ?? ""),
      host,
    );
    expect([host.restarted, told]).toEqual([restarts, toasts]);
  });

  it("checks quietly at start and every 6 hours, only in the desktop app", async () => {
    const host = new Host();
    const clock = new ManualClock();
    asBrowser();
    new Updater(host, clock).startTimer();
    expect(host.checks).toBe(0);
    installFakeBridge();
    const stop = new Updater(host, clock).startTimer();
    await new Promise((r) => setTimeout(r, 0));
    clock.advance(UPDATE_CHECK_EVERY_MS * 2);
    await new Promise((r) => setTimeout(r, 0));
    expect(host.checks).toBe(3);
    // Quiet ones: nothing new is no dialog.
    expect(host.messages).toEqual([]);
    stop();
    clock.advance(UPDATE_CHECK_EVERY_MS);
    await new Promise((r) => setTimeout(r, 0));
    expect(host.checks).toBe(3);
    asBrowser();
  });

  it.each([
    [0, 100, 0],
    [33, 200, 17],
    [150, 100, 100],
    [5, null, null],
    [5, 0, null],
  ])("percent of %s of %s", (downloaded, total, percent) => {
    expect(downloadPercent(downloaded, total)).toBe(percent);
  });
});
