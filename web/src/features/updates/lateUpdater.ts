// The updater's front, there with the first features: the shell reads its state from the first
// view on. The updater itself (updater.ts) loads when its timer starts, beside the first view,
// or at the first check asked for; what is asked of it before it is here is done when it comes.
import { Late } from "../../lib/late";
import { Store } from "../../lib/store";
import type { Updater, UpdaterState, Updates } from "./updater";

export class LateUpdater extends Store<UpdaterState> implements Updates {
  private readonly updater: Late<Updater>;

  constructor(make: () => Promise<Updater>) {
    super({ phase: "idle" });
    this.updater = new Late(make, "the updater", (updater) => {
      this.replace(updater.get());
      updater.subscribe(() => this.replace(updater.get()));
    });
  }

  startTimer(): () => void {
    let stop: (() => void) | null = null;
    let stopped = false;
    this.updater.use((updater) => {
      if (!stopped) stop = updater.startTimer();
    });
    return () => {
      stopped = true;
      stop?.();
    };
  }
  checkForUpdates(interactive: boolean): Promise<void> {
    return new Promise((done) => this.updater.use((updater) => void updater.checkForUpdates(interactive).then(done)));
  }
  dismiss(): void {
    this.updater.use((updater) => updater.dismiss());
  }
  openSheet(open: boolean): void {
    this.updater.use((updater) => updater.openSheet(open));
  }
  install(): Promise<void> {
    return new Promise((done) => this.updater.use((updater) => void updater.install().then(done)));
  }
  closeFailure(): void {
    this.updater.use((updater) => updater.closeFailure());
  }
}
