import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../app/views";

export const notificationViews: ViewRegistry = {
  settings: { notifications: lazyView(() => import("./NotificationsPage")) },
};
