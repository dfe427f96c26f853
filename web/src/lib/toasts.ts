// The toast queue shared by every screen.
import { errorText } from "../native";
import { systemClock, type Clock, type TimerId } from "./clock";
import { Store, type Readable } from "./store";

export type ToastKind = "info" | "success" | "error";
export interface ToastAction {
  label: string;
  run: () => void;
}
export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  action?: ToastAction;
}
export interface ToastOptions {
  kind?: ToastKind;
  action?: ToastAction;
  durationMs?: number;
}

/** What screens and services ask of the toasts: the queue's own methods, told nothing back. */
export interface Toasts extends Readable<Toast[]> {
  show(text: string, options?: ToastOptions): void;
  info(text: string, options?: Omit<ToastOptions, "kind">): void;
  success(text: string, options?: Omit<ToastOptions, "kind">): void;
  error(text: string, options?: Omit<ToastOptions, "kind">): void;
  dismiss(id: number): void;
  /** Runs the action; offers "Undo" on success, or shows the failure instead. */
  undoable(successText: string, run: () => Promise<() => Promise<void> | void>): Promise<void>;
  /** Shows the text with "Undo" and runs the action when the toast ends, unless undone. */
  delayed(text: string, run: () => void | Promise<void>, delayMs?: number): void;
  /** Brings the queue's code ahead of the first toast (here at once when it is the queue itself). */
  load(): Promise<void>;
}

export const MAX_TOASTS = 4;
export const TOAST_MS = 5_000;
export const TOAST_WITH_ACTION_MS = 8_000;

/** Texts of the undo flows, given by the caller so they follow the chosen language. */
export interface UndoTexts {
  undo: string;
  undone: string;
  couldntUndo: (message: string) => string;
  cancelled: string;
}
export const ENGLISH_UNDO_TEXTS: UndoTexts = {
  undo: "Undo",
  undone: "Undone.",
  couldntUndo: (message) => `Couldn’t undo: ${message}`,
  cancelled: "Cancelled.",
};

export class ToastQueue extends Store<Toast[]> implements Toasts {
  private seq = 0;
  private timers = new Map<number, TimerId>();
  constructor(
    private clock: Clock = systemClock,
    public texts: UndoTexts = ENGLISH_UNDO_TEXTS,
  ) {
    super([]);
  }

  show(text: string, options: ToastOptions = {}): number {
    const kind = options.kind ?? "info";
    let shown = this.get().filter((t) => !(t.kind === kind && t.text === text));
    for (const gone of this.get()) if (!shown.includes(gone)) this.stopTimer(gone.id);
    while (shown.length >= MAX_TOASTS) {
      const victim = shown.find((t) => t.kind !== "error") ?? shown[0];
      this.stopTimer(victim.id);
      shown = shown.filter((t) => t !== victim);
    }
    // Stryker disable next-line UpdateOperator: the ids only need to differ
    const toast: Toast = { id: ++this.seq, kind, text, ...(options.action ? { action: options.action } : {}) };
    const lifetime = options.durationMs ?? (kind === "error" ? null : options.action ? TOAST_WITH_ACTION_MS : TOAST_MS);
    if (lifetime !== null)
      this.timers.set(
        toast.id,
        this.clock.setTimeout(() => this.dismiss(toast.id), lifetime),
      );
    this.replace([...shown, toast]);
    return toast.id;
  }

  info = (text: string, options: Omit<ToastOptions, "kind"> = {}) => this.show(text, { ...options, kind: "info" });
  success = (text: string, options: Omit<ToastOptions, "kind"> = {}) => this.show(text, { ...options, kind: "success" });
  error = (text: string, options: Omit<ToastOptions, "kind"> = {}) => this.show(text, { ...options, kind: "error" });

  load(): Promise<void> {
    return Promise.resolve();
  }

  dismiss(id: number): void {
    this.stopTimer(id);
    const rest = this.get().filter((t) => t.id !== id);
    // Stryker disable next-line ConditionalExpression: the same toasts again show the same
    if (rest.length !== this.get().length) this.replace(rest);
  }

  /** Runs the action now; offers "Undo" on success, or shows the failure instead. */
  async undoable(successText: string, run: () => Promise<() => Promise<void> | void>): Promise<void> {
    let undo: () => Promise<void> | void;
    try {
      undo = await run();
    } catch (error) {
      this.error(errorText(error));
      return;
    }
    const id = this.success(successText, {
      action: {
        label: this.texts.undo,
        run: () => {
          this.dismiss(id);
          void Promise.resolve()
            .then(undo)
            .then(
              () => this.info(this.texts.undone),
              (error) => this.error(this.texts.couldntUndo(errorText(error))),
            );
        },
      },
    });
  }

  /** Shows the text with "Undo" and runs the action when the toast ends, unless undone. */
  delayed(text: string, run: () => void | Promise<void>, delayMs = TOAST_MS): void {
    let cancelled = false;
    const id = this.info(text, {
      durationMs: delayMs,
      action: {
        label: this.texts.undo,
        run: () => {
          // Stryker disable next-line BooleanLiteral: the run's timer is cleared just below; the flag only backs that
          cancelled = true;
          this.clock.clearTimeout(timer);
          this.dismiss(id);
          this.info(this.texts.cancelled);
        },
      },
    });
    const timer = this.clock.setTimeout(() => {
      // Stryker disable next-line ConditionalExpression: an undone run's timer was cleared
      if (cancelled) return;
      void Promise.resolve()
        .then(run)
        .catch((error) => this.error(errorText(error)));
    }, delayMs);
  }

  private stopTimer(id: number) {
    const t = this.timers.get(id);
    // Stryker disable next-line ConditionalExpression: clearing no timer does nothing
    if (t !== undefined) this.clock.clearTimeout(t);
    this.timers.delete(id);
  }
}
