// How screens reach the page's services: `SessionProvider` hands the composed services to the
// base hooks (services/services.tsx) and to each feature's hook, and `useApp` gives the
// composition root's own views all of them.
import type { ReactElement, ReactNode } from "react";
import { aitoolsServices } from "../features/aitools/context";
import { assistantServices } from "../features/assistant/context";
import { attentionServices } from "../features/attention/context";
import { chatsServices } from "../features/chats/context";
import { codingServices } from "../features/coding/context";
import { computerServices } from "../features/computer/context";
import { navigationServices } from "../features/navigation/context";
import { notificationServices } from "../features/notifications/context";
import { updatesServices } from "../features/updates/context";
import { baseServices, serviceContext } from "../services/services";
import type { AppServices } from "./compose";

export { appServices, makeServices, nativeTokenDeps, type AppServices } from "./compose";

const appContext = serviceContext<AppServices>("the composed services");

/** Every service, for the composition root's own views (the shell, the settings dialog). */
export const useApp = appContext.use;

/** Each place a view reads services from; every one gets the same composed services. */
const provides: ((services: AppServices, children: ReactNode) => ReactElement)[] = [
  baseServices.provide, appContext.provide, navigationServices.provide, notificationServices.provide,
  chatsServices.provide, assistantServices.provide, attentionServices.provide, aitoolsServices.provide,
  codingServices.provide, computerServices.provide, updatesServices.provide,
];

export function SessionProvider({ services, children }: { services: AppServices; children: ReactNode }) {
  return provides.reduceRight<ReactNode>((inner, provide) => provide(services, inner), children) as ReactElement;
}
