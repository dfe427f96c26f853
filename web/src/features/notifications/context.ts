// What the notification settings use.
// The composition root provides them (app/services.tsx).
import { featureContext, type BaseServices } from "../../services/services";
import type { Notifications } from "./notifications";

export const notificationServices = featureContext<BaseServices & { notifications: Notifications }>("the notifications");
export const useNotifications = notificationServices.use;
