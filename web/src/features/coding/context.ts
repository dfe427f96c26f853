// What the coding tools' views use: the sessions and the local agents.
// The composition root provides them (app/services.tsx).
import { serviceContext, type BaseServices } from "../../services/services";
import type { Coding } from "./coding";
import type { LocalAgents } from "./localAgents";

export const codingServices = serviceContext<BaseServices & { coding: Coding; localAgents: LocalAgents }>("the coding tools");
export const useCoding = codingServices.use;
