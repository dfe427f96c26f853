import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../app/views";

export const settingsViews: ViewRegistry = {
  settings: { about: lazyView(() => import("./About")) },
};
