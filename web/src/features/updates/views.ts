import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../app/views";

export const updatesViews: ViewRegistry = {
  settings: { about: lazyView(() => import("./About")) },
};
