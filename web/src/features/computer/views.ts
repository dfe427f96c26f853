import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../services/views";

export const computerViews: ViewRegistry = {
  modes: { runners: lazyView(() => import("./ComputerPage")) },
};
