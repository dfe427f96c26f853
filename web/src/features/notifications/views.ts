import { lazy } from "react";
import type { ViewRegistry } from "../../app/views";

export const notificationViews: ViewRegistry = {
  settings: { notifications: lazy(() => import("./NotificationsPage")) },
};
