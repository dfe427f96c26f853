import { useSyncExternalStore } from "react";

/** One state record, replaced whole on every change, with listeners called synchronously. */
export class Store<S> {
  private state: S;
  private listeners = new Set<() => void>();
  constructor(initial: S) {
    this.state = initial;
  }
  get = (): S => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  protected replace(next: S): void {
    this.state = next;
    for (const l of [...this.listeners]) l();
  }
  set(next: S): void {
    this.replace(next);
  }
}

export function useStoreState<S>(store: { get: () => S; subscribe: (l: () => void) => () => void }): S {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
