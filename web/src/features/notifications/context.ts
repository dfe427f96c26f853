// What the notification settings use.
// The composition root provides them (app/services.tsx).
import { serviceContext, type BaseServices } from "../../services/services";
import type { Notifications } from "./notifications";

export const notificationServices = serviceContext<BaseServices & { notifications: Notifications }>("the notifications");
export const useNotifications = notificationServices.use;
