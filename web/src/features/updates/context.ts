// What the update banner, sheet and About page use.
// The composition root provides them (app/services.tsx).
import { featureContext, type BaseServices } from "../../services/services";
import type { Updates } from "./updater";

export const updatesServices = featureContext<BaseServices & { updater: Updates }>("the updater");
export const useUpdates = updatesServices.use;
