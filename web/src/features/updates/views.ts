import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../services/views";

export const updatesViews: ViewRegistry = {
  settings: { about: lazyView(() => import("./About")) },
};
