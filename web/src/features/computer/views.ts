import { lazy } from "react";
import type { ViewRegistry } from "../../app/views";

export const computerViews: ViewRegistry = {
  modes: { runners: lazy(() => import("./ComputerPage")) },
};
