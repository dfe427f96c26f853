// The Needs-you panel on the overview and its part of Settings → Notifications.
import { lazy } from "react";
import type { ViewRegistry } from "../../app/views";

export const attentionViews: ViewRegistry = {
  panels: {
    overview: lazy(() => import("./NeedsYou")),
    "settings.notifications": lazy(() => import("./AttentionSettings")),
  },
};
