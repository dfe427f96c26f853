// How screens reach the page's services. `CoreProvider` hands the first services to the base
// hooks (services/services.tsx) at once and, once the features loaded, the composed services
// to each feature's hook; `SessionProvider` hands services composed at once (tests). `useApp`
// gives the composition root's own views all of them.
import type { ReactElement, ReactNode } from "react";
import { aitoolsServices } from "../features/aitools/context";
import { assistantServices } from "../features/assistant/context";
import { attentionServices } from "../features/attention/context";
import { chatsServices } from "../features/chats/context";
import { codingServices } from "../features/coding/context";
import { computerServices } from "../features/computer/context";
import { navigationServices } from "../features/navigation/context";
import { notificationServices } from "../features/notifications/context";
import { viewServices } from "../features/navigation/view";
import { updatesServices } from "../features/updates/context";
import { useStoreState } from "../lib/store";
import { baseServices, serviceContext } from "../services/services";
import type { AppServices } from "./compose";
import type { CoreServices } from "./core";

export type { AppServices } from "./compose";
export type { CoreServices } from "./core";
export { nativeTokenDeps } from "./core";

const coreContext = serviceContext<CoreServices<AppServices>>("the first services");
const appContext = serviceContext<AppServices>("the composed services");

/** The first services, with the features' loading (the root and the first screens). */
export const useCore = coreContext.use;

/** Every service, for the composition root's own views (the shell, the settings dialog). */
export const useApp = appContext.use;

/** Each place a view of a feature reads services from; every one gets the composed services. */
const provides: ((services: AppServices, children: ReactNode) => ReactElement)[] = [
  appContext.provide,
  navigationServices.provide,
  notificationServices.provide,
  chatsServices.provide,
  assistantServices.provide,
  attentionServices.provide,
  aitoolsServices.provide,
  codingServices.provide,
  computerServices.provide,
  updatesServices.provide,
];

function provideAll(core: CoreServices<AppServices>, composed: AppServices | null, children: ReactNode): ReactElement {
  // Before the features load their hooks find nothing (no view of theirs is drawn then); the
  // providers stay in place so that nothing below remounts when they arrive.
  const features = provides.reduceRight<ReactNode>((inner, provide) => provide(composed as AppServices, inner), children);
  return baseServices.provide(core, coreContext.provide(core, viewServices.provide(core, features)));
}

export function CoreProvider({ services, children }: { services: CoreServices<AppServices>; children: ReactNode }) {
  return provideAll(services, useStoreState(services.features), children);
}

export function SessionProvider({ services, children }: { services: AppServices; children: ReactNode }) {
  return provideAll(services, services, children);
}
