// The coding views in the view registry: the agents view shows this computer's coding tools and
// local sessions.
import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../services/views";

export const codingViews: ViewRegistry = {
  modes: { staff: lazyView(() => import("./AgentsView")) },
  targets: { agent: lazyView(() => import("./AgentDetail")) },
};
