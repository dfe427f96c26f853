import { lazy } from "react";
import type { ViewRegistry } from "../../app/views";

export const aitoolsViews: ViewRegistry = {
  settings: {
    "ai-tools": lazy(() => import("./AiToolsPage")),
    "computer-use": lazy(() => import("./ComputerUsePage")),
  },
};
