import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../services/views";

export const aitoolsViews: ViewRegistry = {
  settings: {
    "ai-tools": lazyView(() => import("./AiToolsPage")),
    "computer-use": lazyView(() => import("./ComputerUsePage")),
  },
};
