// What the computer's views use.
// The composition root provides them (app/services.tsx).
import { featureContext, type BaseServices } from "../../services/services";
import type { Computer } from "./computer";

export const computerServices = featureContext<BaseServices & { computer: Computer }>("the computer");
export const useComputer = computerServices.use;
