// How views reach the page's services. The composition root (app/) builds them and provides
// them once; a view reads the base services with `useStore()` and a feature's own with the
// feature's hook (for instance `useChats()`), made here by `featureContext`. Nothing below the
// features knows which features there are.
import { createContext, useContext, type ReactElement, type ReactNode } from "react";
import type { Clock } from "../lib/clock";
import { useSelector, useStoreState, type Store } from "../lib/store";
import type { Toasts } from "../lib/toasts";
import type { Trail } from "../lib/trail";
import type { AppSession } from "../session/appSession";
import type { ViewSnapshot } from "../session/snapshot";
import type { AppState } from "../session/state";
import type { SettingsPage, ViewRegistry } from "./views";

/** What every view may use, whatever feature it belongs to. */
export interface BaseServices {
  clock: Clock;
  session: AppSession;
  toasts: Toasts;
  trail: Trail<ViewSnapshot>;
  settings: Store<{ open: boolean; page: SettingsPage }>;
  openSettings(page?: SettingsPage): void;
  /** Every feature's views, by section, mode, target, settings page and panel slot. */
  views: Required<ViewRegistry>;
}

/** The features composed after the first ones: the services once they are here, and loading them. */
export interface LateFeatures {
  here(): BaseServices | null;
  /** The same promise every time while it loads. */
  load(): Promise<BaseServices>;
  /** Settles when they are here, without asking for them. */
  arrival: Promise<BaseServices>;
}

export interface ServiceContext<T> {
  /** The provided value; throws outside its provider (a test that forgot the services). */
  use(): T;
  /** The provided value, or null where it is not (yet) provided. */
  useIfProvided(): T | null;
  /** The children, with the value provided. */
  provide(value: T, children: ReactNode): ReactElement;
}

/** A typed place for services, provided by the composition root and read by views. */
export function serviceContext<T>(name: string): ServiceContext<T> {
  const Context = createContext<T | null>(null);
  function useService(): T {
    const value = useContext(Context);
    if (value === null) throw new Error(`${name}: SessionProvider missing`);
    return value;
  }
  const useIfProvided = () => useContext(Context);
  return { use: useService, useIfProvided, provide: (value, children) => <Context.Provider value={value}>{children}</Context.Provider> };
}

export const baseServices = serviceContext<BaseServices>("the page's services");

/** The services with every feature composed onto them, or null while the features load. */
const Composed = createContext<BaseServices | null>(null);

/** The one place of the composed services; the composition root provides it once for every feature. */
export const composedServices = {
  provide: (value: BaseServices | null, children: ReactNode): ReactElement => (
    <Composed.Provider value={value}>{children}</Composed.Provider>
  ),
};

/**
 * A feature's hook: the composed services, as much of them as the feature's views read. Every
 * feature reads the one place, so a feature needs no provider of its own; the composition root
 * checks that its services give each feature's hook what it names (app/features.ts).
 */
export function featureContext<T extends BaseServices>(name: string): ServiceContext<T> {
  function useService(): T {
    const value = useContext(Composed);
    if (value === null) throw new Error(`${name}: SessionProvider missing`);
    return value as T;
  }
  const useIfProvided = () => useContext(Composed) as T | null;
  return { use: useService, useIfProvided, provide: (value, children) => composedServices.provide(value, children) };
}

/** The base services. */
export const useStore = baseServices.use;

/** The base services with the whole session record; prefer `useSession(select)` for a part of it. */
export function useAppSession() {
  const services = useStore();
  return { ...services, state: useStoreState(services.session) };
}

/** A part of the session record; the component re-renders only when that part changes. */
export function useSession<T>(select: (state: AppState) => T, isEqual?: (a: T, b: T) => boolean): T {
  return useSelector(useStore().session, select, isEqual);
}
