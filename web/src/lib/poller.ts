// Repeated work on the injectable clock: one run at a time, a slower pace while the window is
// hidden, and an end when its signal aborts.
import type { Clock, TimerId } from "./clock";

export interface PollerOptions {
  clock: Clock;
  /** The pause between the end of one run and the start of the next (read at every pause). */
  everyMs: Pace;
  /** The pause while the window is hidden (default: `everyMs`). */
  hiddenEveryMs?: Pace;
  /** Aborting it stops the poller for good. */
  signal?: AbortSignal;
  /** The first run comes after one pause instead of at once (the caller just read the same). */
  delayFirst?: boolean;
  /** Whether the window is hidden now (default: the document's visibility). */
  isHidden?: () => boolean;
  /** One run; its failures are the caller's to report (a rejection is swallowed here). */
  run: (signal: AbortSignal) => Promise<unknown> | unknown;
}

/** A pause in milliseconds, or how to read it when the pace follows something that changes. */
export type Pace = number | (() => number);
const paceOf = (pace: Pace) => (typeof pace === "number" ? pace : pace());

// Stryker disable next-line ConditionalExpression,StringLiteral: the page always has a document; the check serves code run without one
const documentHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

export class Poller {
  private timer: TimerId | null = null;
  private running = false;
  private stopped = true;
  private controller = new AbortController();

  constructor(private options: PollerOptions) {
    // Stryker disable next-line ObjectLiteral,BooleanLiteral: a signal aborts once
    options.signal?.addEventListener("abort", () => this.stop(), { once: true });
  }

  /** Starts: a first run at once (or after one pause with `delayFirst`), then one after each pause. */
  start(): void {
    if (this.options.signal?.aborted || !this.stopped) return;
    this.stopped = false;
    this.controller = new AbortController();
    if (this.options.delayFirst) this.schedule();
    else void this.poke();
  }

  stop(): void {
    this.stopped = true;
    this.controller.abort();
    // Stryker disable next-line ConditionalExpression: clearing no timer does nothing
    if (this.timer !== null) this.options.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  /** Runs now unless a run is under way (then nothing happens); the pause starts afresh after it. */
  async poke(): Promise<void> {
    if (this.stopped || this.running) return;
    // Stryker disable next-line ConditionalExpression: clearing no timer does nothing
    if (this.timer !== null) this.options.clock.clearTimeout(this.timer);
    this.timer = null;
    this.running = true;
    try {
      await this.options.run(this.controller.signal);
    } catch {
      /* reported by the run itself */
    } finally {
      this.running = false;
    }
    if (this.stopped) return;
    this.schedule();
  }

  private schedule(): void {
    const hidden = (this.options.isHidden ?? documentHidden)();
    const pause = paceOf(hidden ? (this.options.hiddenEveryMs ?? this.options.everyMs) : this.options.everyMs);
    this.timer = this.options.clock.setTimeout(() => {
      this.timer = null;
      void this.poke();
    }, pause);
  }
}
