// The board's views in the view registry: loaded when first shown.
import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../services/views";

export const boardViews: ViewRegistry = {
  sections: {
    overview: lazyView(() => import("./Overview")),
    decisions: lazyView(() => import("./Decisions")),
    activity: lazyView(() => import("./Activity")),
  },
  targets: {
    decision: lazyView(() => import("./DecisionDetail")),
    session: lazyView(() => import("./SessionDetail")),
  },
};
