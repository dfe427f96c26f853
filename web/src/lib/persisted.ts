// Values kept in local storage under one key each, read through a decoder (unreadable or
// invalid values read as the default) and cached in memory. The About page's "Clear" removes
// the cached-data keys and emits `cachedDataCleared`, so in-memory copies of them forget too.
import * as v from "valibot";
import { storage } from "./storage";
import { Signal } from "./store";

/** Emitted after the About page cleared the app's cached data. */
export const cachedDataCleared = new Signal<void>();

export interface Persisted<T> {
  readonly key: string;
  get(): T;
  set(value: T): void;
  remove(): void;
}

/**
 * One stored JSON value. Reads decode with `schema`; anything unreadable gives `fallback()`.
 * The value is cached after the first read; `cachedDataCleared` and `remove` drop the cache.
 * `encode` gives the stored form of a value whose decoded form holds more than is stored.
 */
export function persistedJson<T>(
  key: string,
  schema: v.GenericSchema<unknown, T>,
  fallback: () => T,
  encode?: (value: T) => unknown,
): Persisted<T> {
  const value = stored(key, schema, fallback, encode);
  cachedDataCleared.on(() => value.forget());
  return value;
}

function stored<T>(
  key: string,
  schema: v.GenericSchema<unknown, T>,
  fallback: () => T,
  encode: (value: T) => unknown = (value) => value,
): Persisted<T> & { forget(): void } {
  let cache: { value: T } | null = null;
  const read = (): T => {
    const raw = storage.getJson<unknown>(key, undefined);
    if (raw === undefined) return fallback();
    const parsed = v.safeParse(schema, raw);
    return parsed.success ? parsed.output : fallback();
  };
  return {
    key,
    get() {
      if (!cache) cache = { value: read() };
      return cache.value;
    },
    set(value) {
      cache = { value };
      storage.setJson(key, encode(value));
    },
    remove() {
      cache = null;
      storage.remove(key);
    },
    forget() {
      cache = null;
    },
  };
}

/** A family of stored values whose key carries an id ("chat.sharedSeen.{org}"). */
export function persistedFamily<T>(prefix: string, schema: v.GenericSchema<unknown, T>, fallback: () => T) {
  const members = new Map<string, Persisted<T>>();
  cachedDataCleared.on(() => members.clear());
  return (id: string): Persisted<T> => {
    let m = members.get(id);
    if (!m) {
      m = stored(`${prefix}${id}`, schema, fallback);
      members.set(id, m);
    }
    return m;
  };
}
