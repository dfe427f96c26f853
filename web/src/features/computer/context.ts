// What the computer's views use.
// The composition root provides them (app/services.tsx).
import { serviceContext, type BaseServices } from "../../services/services";
import type { Computer } from "./computer";

export const computerServices = serviceContext<BaseServices & { computer: Computer }>("the computer");
export const useComputer = computerServices.use;
