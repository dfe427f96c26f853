// The navigation trail: the back history of views, at most 30 snapshots.
import { Store } from "./store";

export const TRAIL_LIMIT = 30;
export const LABEL_LIMIT = 28;

export interface TrailSnapshot {
  /** The mode and the mode's page joined by "|". */
  home: string;
  /** The selected item as JSON. */
  focus: string;
  label: string;
}

/** A view's label: titles longer than 28 characters are cut to 27 and "…". */
export function trailLabel(title: string): string {
  const chars = [...title];
  return chars.length > LABEL_LIMIT ? chars.slice(0, LABEL_LIMIT - 1).join("") + "…" : title;
}

export interface TrailView {
  canGoBack: boolean;
  label: string | null;
  /** The page the back step returns to (see `TrailSnapshot.home`). */
  home: string | null;
  depth: number;
}

export class Trail<S extends TrailSnapshot> extends Store<TrailView> {
  private stack: S[] = [];
  private restoring = false;
  private capture: (() => S) | null = null;
  private restore: ((s: S) => void) | null = null;

  constructor() {
    super({ canGoBack: false, label: null, home: null, depth: 0 });
  }

  bindTrail(capture: () => S, restore: (snapshot: S) => void): void {
    this.capture = capture;
    this.restore = restore;
  }

  /** Pushes the current view, then navigates; skipped when the view would repeat the top. */
  follow(action: () => void, options: { replace?: boolean } = {}): void {
    if (!this.restoring && this.capture) {
      const current = this.capture();
      const top = this.stack[this.stack.length - 1];
      const same = top && top.home === current.home && (options.replace || top.focus === current.focus);
      if (!same) {
        this.stack.push(current);
        if (this.stack.length > TRAIL_LIMIT) this.stack.splice(0, this.stack.length - TRAIL_LIMIT);
        this.publish();
      }
    }
    action();
  }

  /** A fresh choice (a section, a go-to command): the trail starts over. */
  choose(action: () => void): void {
    this.resetTrail();
    action();
  }

  back(): boolean {
    const top = this.stack.pop();
    if (!top) return false;
    this.publish();
    this.restoring = true;
    try {
      this.restore?.(top);
    } finally {
      this.restoring = false;
    }
    return true;
  }

  out(test: (top: S) => boolean): boolean {
    const top = this.stack[this.stack.length - 1];
    return top && test(top) ? this.back() : false;
  }

  resetTrail(): void {
    if (this.stack.length === 0) return;
    this.stack = [];
    this.publish();
  }

  trailView = (): TrailView => this.get();
  snapshots(): readonly S[] {
    return this.stack;
  }

  private publish() {
    const top = this.stack[this.stack.length - 1];
    this.replace({ canGoBack: !!top, label: top ? top.label : null, home: top ? top.home : null, depth: this.stack.length });
  }
}

/** Control or Command with "[" (no Alt, no Shift) goes back. */
export function isBackShortcut(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean {
  return e.key === "[" && (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey;
}
