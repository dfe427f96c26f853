import { useSyncExternalStore } from "react";
import { useSyncExternalStoreWithSelector } from "use-sync-external-store/with-selector";

/** Anything a component can read: a current value and change notifications. */
export interface Readable<S> {
  get: () => S;
  subscribe: (listener: () => void) => () => void;
}

/** One state record, replaced whole on every change, with listeners called synchronously. */
export class Store<S> implements Readable<S> {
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
  /** Replaces the named fields (a new record); no notification when nothing changed. */
  patch(change: Partial<S>): void {
    const current = this.state as Record<string, unknown>;
    if (Object.entries(change).every(([k, v]) => Object.is(current[k], v))) return;
    this.replace({ ...this.state, ...change });
  }
}

/** The whole record; re-renders on every change. Prefer `useSelector` for a part of it. */
export function useStoreState<S>(store: Readable<S>): S {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** A part of a store's record: re-renders only when the selected value changes (by `isEqual`). */
export function useSelector<S, T>(store: Readable<S>, select: (state: S) => T, isEqual: (a: T, b: T) => boolean = Object.is): T {
  return useSyncExternalStoreWithSelector(store.subscribe, store.get, store.get, select, isEqual);
}

/** Shallow equality of arrays and plain records, for selectors that build a new one each time. */
export function shallowEqual<T>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || !a || !b) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.is((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

/** A plain event source: `emit` calls every listener synchronously. */
export class Signal<T = void> {
  private listeners = new Set<(value: T) => void>();
  on(listener: (value: T) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  emit(value: T): void {
    for (const l of [...this.listeners]) l(value);
  }
}
