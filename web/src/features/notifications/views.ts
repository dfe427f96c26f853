import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../services/views";

export const notificationViews: ViewRegistry = {
  settings: { notifications: lazyView(() => import("./NotificationsPage")) },
};
