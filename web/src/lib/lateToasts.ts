// The toasts' front, there from the page's start: the queue itself (toasts.ts) loads with the
// first toast, or ahead of it once the first view is drawn and the page idle. What is asked of
// the toasts before the queue is here waits, in its order, and is done when it comes.
import { Late } from "./late";
import { Store } from "./store";
import type { Toast, ToastOptions, ToastQueue, Toasts } from "./toasts";

type Kindless = Omit<ToastOptions, "kind">;

export class LateToasts extends Store<Toast[]> implements Toasts {
  private readonly queue: Late<ToastQueue>;

  constructor(make: () => Promise<ToastQueue>) {
    super([]);
    this.queue = new Late(make, "the toasts", (queue) => queue.subscribe(() => this.replace(queue.get())));
  }

  /** Loads the queue; a load that failed is tried again at the next toast, those waiting shown with it. */
  load(): Promise<void> {
    return this.queue.load();
  }

  show(text: string, options?: ToastOptions): void {
    this.queue.use((queue) => queue.show(text, options));
  }
  info(text: string, options?: Kindless): void {
    this.queue.use((queue) => queue.info(text, options));
  }
  success(text: string, options?: Kindless): void {
    this.queue.use((queue) => queue.success(text, options));
  }
  error(text: string, options?: Kindless): void {
    this.queue.use((queue) => queue.error(text, options));
  }
  dismiss(id: number): void {
    this.queue.use((queue) => queue.dismiss(id));
  }
  undoable(successText: string, run: () => Promise<() => Promise<void> | void>): Promise<void> {
    return new Promise((done) => this.queue.use((queue) => void queue.undoable(successText, run).then(done)));
  }
  delayed(text: string, run: () => void | Promise<void>, delayMs?: number): void {
    this.queue.use((queue) => queue.delayed(text, run, delayMs));
  }
}
