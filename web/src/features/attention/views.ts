// The Needs-you panel on the overview and its part of Settings → Notifications.
import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../services/views";

export const attentionViews: ViewRegistry = {
  panels: {
    overview: lazyView(() => import("./NeedsYou")),
    "settings.notifications": lazyView(() => import("./AttentionSettings")),
  },
};
