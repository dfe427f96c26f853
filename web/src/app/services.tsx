// How screens reach the page's services. `CoreProvider` hands the first services to the base
// hooks (services/services.tsx) at once and, once the features loaded, the composed services
// to every feature's hook (they all read one place); `SessionProvider` hands services composed
// at once (tests). `useApp` gives the composition root's own views all of them.
import type { ReactElement, ReactNode } from "react";
import { viewServices } from "../features/navigation/view";
import { useStoreState } from "../lib/store";
import { baseServices, composedServices, featureContext, serviceContext } from "../services/services";
import type { AppServices } from "./compose";
import type { CoreServices } from "./core";

export type { AppServices } from "./compose";
export type { CoreServices } from "./core";
export { nativeTokenDeps } from "./core";

const coreContext = serviceContext<CoreServices<AppServices>>("the first services");
const appContext = featureContext<AppServices>("the composed services");

/** The first services, with the features' loading (the root and the first screens). */
export const useCore = coreContext.use;

/** Every service, for the composition root's own views (the shell, the settings dialog). */
export const useApp = appContext.use;

function provideAll(core: CoreServices<AppServices>, composed: AppServices | null, children: ReactNode): ReactElement {
  // Before the features load their hooks find nothing (no view of theirs is drawn then); the
  // provider stays in place so that nothing below remounts when they arrive.
  return baseServices.provide(core, coreContext.provide(core, viewServices.provide(core, composedServices.provide(composed, children))));
}

export function CoreProvider({ services, children }: { services: CoreServices<AppServices>; children: ReactNode }) {
  return provideAll(services, useStoreState(services.features), children);
}

export function SessionProvider({ services, children }: { services: AppServices; children: ReactNode }) {
  return provideAll(services, services, children);
}
