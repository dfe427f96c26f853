// The toasts' front, there from the page's start: the queue itself (toasts.ts) loads with the
// first toast, or ahead of it once the first view is drawn and the page idle. What is asked of
// the toasts before the queue is here waits, in its order, and is done when it comes.
import { Store } from "./store";
import type { Toast, ToastOptions, ToastQueue, Toasts } from "./toasts";

type Kindless = Omit<ToastOptions, "kind">;

export class LateToasts extends Store<Toast[]> implements Toasts {
  private queue: ToastQueue | null = null;
  private loading: Promise<void> | null = null;
  private readonly waiting: ((queue: ToastQueue) => void)[] = [];

  constructor(private readonly make: () => Promise<ToastQueue>) {
    super([]);
  }

  /** Loads the queue; a load that failed is tried again at the next toast, those waiting shown with it. */
  load(): Promise<void> {
    this.loading ??= this.make().then(
      (queue) => {
        this.queue = queue;
        queue.subscribe(() => this.replace(queue.get()));
        for (const ask of this.waiting.splice(0)) ask(queue);
      },
      (error: unknown) => {
        this.loading = null;
        console.error("the toasts did not load:", error);
      },
    );
    return this.loading;
  }

  private use(ask: (queue: ToastQueue) => void): void {
    if (this.queue) return ask(this.queue);
    this.waiting.push(ask);
    void this.load();
  }

  show(text: string, options?: ToastOptions): void {
    this.use((queue) => queue.show(text, options));
  }
  info(text: string, options?: Kindless): void {
    this.use((queue) => queue.info(text, options));
  }
  success(text: string, options?: Kindless): void {
    this.use((queue) => queue.success(text, options));
  }
  error(text: string, options?: Kindless): void {
    this.use((queue) => queue.error(text, options));
  }
  dismiss(id: number): void {
    this.use((queue) => queue.dismiss(id));
  }
  undoable(successText: string, run: () => Promise<() => Promise<void> | void>): Promise<void> {
    return new Promise((done) => this.use((queue) => void queue.undoable(successText, run).then(done)));
  }
  delayed(text: string, run: () => void | Promise<void>, delayMs?: number): void {
    this.use((queue) => queue.delayed(text, run, delayMs));
  }
}
