// Updates: quiet checks at start and every 6 hours, the banner and sheet, download with
// progress, restart.
import { errorText, isDesktopApp, messageBox, plugin } from "../../native";
import type { UpdateEvent, UpdateOffer } from "../../native/contract";
import { systemClock, type Clock } from "../../lib/clock";
import { storage } from "../../lib/storage";
import { Store, type Readable } from "../../lib/store";
import { isNewer } from "./version";

export const UPDATE_CHECK_EVERY_MS = 21_600_000;
export const DISMISSED_KEY = "vistrel.update.dismissed";
export const ERROR_DISMISSED_KEY = "vistrel.update.errorDismissed";

export type UpdaterState =
  | { phase: "idle" }
  | {
      phase: "ready";
      version: string;
      notes: string;
      date: string | null;
      currentVersion: string | null;
      dismissed: boolean;
      sheet: boolean;
    }
  | { phase: "installing"; version: string; notes: string; downloaded: number; total: number | null; step: "downloading" | "installing" }
  | { phase: "install-failed"; version: string; message: string }
  | { phase: "error"; dismissed: boolean };

/** The operations the updater needs of the native side; the app's are below, tests give fakes. */
export interface UpdaterHost {
  runningVersion(): Promise<string>;
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(rid: number, onEvent: (e: UpdateEvent) => void): Promise<void>;
  close(rid: number): Promise<void>;
  restart(): Promise<void>;
  message(text: string, title: string, error: boolean): Promise<void>;
}

export const nativeUpdaterHost: UpdaterHost = {
  runningVersion: () => plugin("plugin:app|version"),
  check: () => plugin("plugin:updater|check", {}),
  // The download's module (with the channel of its progress) loads when an install starts.
  downloadAndInstall: (rid, onEvent) => import("./download").then((download) => download.downloadAndInstall(rid, onEvent)),
  close: (rid) => plugin("plugin:resources|close", { rid }).then(() => {}),
  restart: () => plugin("plugin:process|restart").then(() => {}),
  message: (text, title, error) => messageBox(text, { title, error }),
};

/** What the shell, the banner, the sheet and the menus ask of the updater (or of its front until it is here). */
export type Updates = Readable<UpdaterState> &
  Pick<Updater, "startTimer" | "checkForUpdates" | "dismiss" | "openSheet" | "install" | "closeFailure">;

export class Updater extends Store<UpdaterState> {
  private offer: UpdateOffer | null = null;
  private timer: unknown = null;

  constructor(
    private host: UpdaterHost = nativeUpdaterHost,
    private clock: Clock = systemClock,
  ) {
    super({ phase: "idle" });
  }

  /** Quiet check now and every 6 hours; only inside the app. Answers the stop function. */
  startTimer(): () => void {
    if (!isDesktopApp()) return () => {};
    void this.checkForUpdates(false);
    this.timer = this.clock.setInterval(() => void this.checkForUpdates(false), UPDATE_CHECK_EVERY_MS);
    return () => this.clock.clearInterval(this.timer);
  }

  async checkForUpdates(interactive: boolean): Promise<void> {
    if (this.get().phase === "installing") return;
    const running = await this.host.runningVersion().catch(() => null);
    let offer: UpdateOffer | null;
    try {
      offer = await this.host.check();
    } catch (error) {
      const message = errorText(error);
      if (interactive) {
        await this.host.message(`Could not check for updates: ${message}`, "Update Check Failed", true);
        return;
      }
      const phase = this.get().phase;
      if (phase !== "ready" && phase !== "installing" && storage.get(ERROR_DISMISSED_KEY) !== "1") {
        this.set({ phase: "error", dismissed: false });
      }
      return;
    }
    if (this.get().phase === "installing") {
      if (offer) void this.host.close(offer.rid).catch(() => {});
      return;
    }
    storage.remove(ERROR_DISMISSED_KEY);
    if (!offer || !isNewer(offer.version, running)) {
      if (offer) void this.host.close(offer.rid).catch(() => {});
      // An update kept from an earlier check is no longer offered: release it too.
      if (this.offer && this.offer.rid !== offer?.rid) void this.host.close(this.offer.rid).catch(() => {});
      this.dropOffer();
      this.set({ phase: "idle" });
      if (interactive) {
        await this.host.message("You’re running the latest version of Merovant Vistrel.", "No Updates Available", false);
      }
      return;
    }
    const before = this.get();
    if (this.offer && this.offer.rid !== offer.rid) void this.host.close(this.offer.rid).catch(() => {});
    this.offer = offer;
    this.set({
      phase: "ready",
      version: offer.version,
      notes: (offer.body ?? "").trim(),
      date: offer.date ?? null,
      currentVersion: offer.currentVersion ?? running,
      dismissed: storage.get(DISMISSED_KEY) === offer.version,
      sheet: interactive || (before.phase === "ready" && before.sheet && before.version === offer.version),
    });
  }

  /** "Later" on the banner. */
  dismiss(): void {
    const s = this.get();
    if (s.phase === "ready") {
      storage.set(DISMISSED_KEY, s.version);
      this.set({ ...s, dismissed: true });
    } else if (s.phase === "error") {
      storage.set(ERROR_DISMISSED_KEY, "1");
      this.set({ ...s, dismissed: true });
    }
  }

  openSheet(open: boolean): void {
    const s = this.get();
    if (s.phase === "ready") this.set({ ...s, sheet: open });
  }

  /** Downloads and installs the kept update with progress, then restarts. */
  async install(): Promise<void> {
    const s = this.get();
    if (s.phase !== "ready" || !this.offer) return;
    const offer = this.offer;
    this.offer = null;
    this.set({ phase: "installing", version: s.version, notes: s.notes, downloaded: 0, total: null, step: "downloading" });
    try {
      await this.host.downloadAndInstall(offer.rid, (event) => this.progress(event));
      await this.host.restart();
    } catch (error) {
      this.offer = offer;
      this.set({ phase: "install-failed", version: s.version, message: errorText(error) });
    }
  }

  /** "Close" after a failed install: back to the offer, sheet closed. */
  closeFailure(): void {
    const s = this.get();
    if (s.phase !== "install-failed") return;
    this.set({
      phase: "ready",
      version: s.version,
      notes: "",
      date: null,
      currentVersion: null,
      dismissed: storage.get(DISMISSED_KEY) === s.version,
      sheet: false,
    });
  }

  private progress(event: UpdateEvent): void {
    const s = this.get();
    // Stryker disable next-line ConditionalExpression: the download tells its events only while it installs
    if (s.phase !== "installing") return;
    if (event.event === "Started") this.set({ ...s, total: event.data.contentLength ?? null });
    else if (event.event === "Progress") this.set({ ...s, downloaded: s.downloaded + event.data.chunkLength });
    else if (event.event === "Finished") this.set({ ...s, step: "installing" });
  }

  private dropOffer() {
    this.offer = null;
  }
}

/** Percent downloaded, rounded and held within 0 to 100; null while the total is unknown. */
export function downloadPercent(downloaded: number, total: number | null): number | null {
  // Stryker disable next-line ConditionalExpression,LogicalOperator,EqualityOperator: a total the download gives is never below zero
  if (!total || total <= 0) return null;
  return Math.min(100, Math.max(0, Math.round((downloaded / total) * 100)));
}
