// What the update banner, sheet and About page use.
// The composition root provides them (app/services.tsx).
import { featureContext, type BaseServices } from "../../services/services";
import type { Updater } from "./updater";

export const updatesServices = featureContext<BaseServices & { updater: Updater }>("the updater");
export const useUpdates = updatesServices.use;
