// The notifications as the composition makes them, with their test command.
import { isDesktopApp } from "../../native";
import { defineFeature } from "../../services/feature";
import type { BaseServices } from "../../services/services";
import type { CommandQueue } from "../navigation/commandQueue";
import type { Navigation } from "../navigation/navigation";
import { notificationServices } from "./context";
import * as texts from "./messages";
import { Notifications } from "./notifications";
import { notificationViews } from "./views";

export const notificationsFeature = defineFeature({
  name: "notifications",
  texts,
  views: notificationViews,
  context: notificationServices,
  make({ session, navigation, toasts, commands }: BaseServices & { navigation: Navigation; commands: CommandQueue }) {
    const notifications = new Notifications({ session, navigation, toasts });
    commands.add("test-notification", () => void notifications.testNotification());
    // Clicked notifications reach the page from the session's creation on.
    const stopClicks = isDesktopApp() ? notifications.listenClicks() : null;
    return { services: { notifications }, parts: [notifications.parts], dispose: () => stopClicks?.() };
  },
});
