// What the coding tools' views use: the sessions and the local agents.
// The composition root provides them (app/services.tsx).
import { featureContext, type BaseServices } from "../../services/services";
import type { Coding } from "./coding";
import type { LocalAgents } from "./localAgents";
import type { Navigation } from "../navigation/navigation";

export const codingServices = featureContext<BaseServices & { coding: Coding; localAgents: LocalAgents; navigation: Navigation }>(
  "the coding tools",
);
export const useCoding = codingServices.use;
