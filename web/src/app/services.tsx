// How screens reach the page's services: `SessionProvider` hands them down, `useStore` and
// `useAppSession` read them.
import { createContext, useContext, type ReactNode } from "react";
import { useSelector, useStoreState } from "../lib/store";
import type { AppState } from "../session/state";
import type { AppServices } from "./compose";

export { appServices, makeServices, nativeTokenDeps, SETTINGS_PAGES, type AppServices, type SettingsPage } from "./compose";

const ServicesContext = createContext<AppServices | null>(null);

export function SessionProvider({ services: value, children }: { services: AppServices; children: ReactNode }) {
  return <ServicesContext.Provider value={value}>{children}</ServicesContext.Provider>;
}

export function useStore(): AppServices {
  const value = useContext(ServicesContext);
  if (!value) throw new Error("SessionProvider missing");
  return value;
}

/** The services with the whole session record; prefer `useSession(select)` for a part of it. */
export function useAppSession() {
  const services = useStore();
  return { ...services, state: useStoreState(services.session) };
}

/** A part of the session record; the component re-renders only when that part changes. */
export function useSession<T>(select: (state: AppState) => T, isEqual?: (a: T, b: T) => boolean): T {
  return useSelector(useStore().session, select, isEqual);
}
