import { lazy } from "react";
import type { ViewRegistry } from "../../app/views";

export const settingsViews: ViewRegistry = {
  settings: { about: lazy(() => import("./About")) },
};
