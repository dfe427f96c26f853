// The coding views in the view registry: the agents view shows this computer's coding tools and
// local sessions.
import { lazy } from "react";
import type { ViewRegistry } from "../../app/views";

export const codingViews: ViewRegistry = {
  modes: { staff: lazy(() => import("./AgentsView")) },
  targets: { agent: lazy(() => import("./AgentDetail")) },
};
