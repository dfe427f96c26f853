// How screens reach the page's services. `CoreProvider` hands the first services to the base
// hooks (services/services.tsx) at once and, as the features load, the composed services to
// every feature's hook (they all read one place): the first features', then everyone's;
// `SessionProvider` hands services composed at once (tests). `useFirst` gives the shell what
// the first features made, `useApp` gives the root's views drawn once all are here everything.
import type { ReactElement, ReactNode } from "react";
import { viewServices } from "../features/navigation/view";
import { useStoreState } from "../lib/store";
import { baseServices, composedServices, featureContext, serviceContext } from "../services/services";
import type { AppServices, FirstServices } from "./compose";
import type { CoreServices } from "./core";

export type { AppServices, FirstServices } from "./compose";
export type { CoreServices } from "./core";
export { nativeTokenDeps } from "./core";

type Core = CoreServices<AppServices, FirstServices>;
const coreContext = serviceContext<Core>("the first services");
const appContext = featureContext<AppServices>("the composed services");

/** The first services, with the features' loading (the root and the first screens). */
export const useCore = coreContext.use;

/** The first features' services, for the shell (drawn once they are here). */
export const useFirst: () => FirstServices = appContext.use;

/** Every service, for the composition root's views drawn once every feature is here (the dialogs). */
export const useApp = appContext.use;

function provideAll(core: Core, composed: FirstServices | null, children: ReactNode): ReactElement {
  // Before the features load their hooks find nothing (no view of theirs is drawn then); the
  // provider stays in place so that nothing below remounts when they arrive.
  return baseServices.provide(core, coreContext.provide(core, viewServices.provide(core, composedServices.provide(composed, children))));
}

export function CoreProvider({ services, children }: { services: Core; children: ReactNode }) {
  const first = useStoreState(services.features);
  const all = useStoreState(services.everything);
  return provideAll(services, all ?? first, children);
}

export function SessionProvider({ services, children }: { services: AppServices; children: ReactNode }) {
  return provideAll(services, services, children);
}
