// The board's views in the view registry: loaded when first shown.
import { lazy } from "react";
import type { ViewRegistry } from "../../app/views";

export const boardViews: ViewRegistry = {
  sections: {
    overview: lazy(() => import("./Overview")),
    decisions: lazy(() => import("./Decisions")),
    activity: lazy(() => import("./Activity")),
  },
  targets: {
    decision: lazy(() => import("./DecisionDetail")),
    session: lazy(() => import("./SessionDetail")),
  },
};
