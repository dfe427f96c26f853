// The AI tools as the composition makes them. Inside the app their root step listens to the
// AI tools' calls and then takes the deep links (the bridge takes them after mcp_ready).
import { isDesktopApp } from "../../native";
import { defineFeature } from "../../services/feature";
import type { BaseServices } from "../../services/services";
import { startDeepLinks } from "../navigation/deepLinks";
import type { Navigation } from "../navigation/navigation";
import type { Notifications } from "../notifications/notifications";
import { AiTools } from "./aitools";
import { aitoolsServices } from "./context";
import * as texts from "./messages";
import { aitoolsViews } from "./views";

export const aitoolsFeature = defineFeature({
  name: "aitools",
  texts,
  views: aitoolsViews,
  context: aitoolsServices,
  make({ session, navigation, toasts, clock, notifications }: BaseServices & { navigation: Navigation; notifications: Notifications }) {
    const aitools = new AiTools({ session, navigation, toasts, clock, notify: notifications.notify });
    return {
      services: { aitools },
      start: () => (isDesktopApp() ? aitools.setupDesktopBridge(() => startDeepLinks(session, navigation, clock)) : () => {}),
      dispose: () => aitools.dispose(),
    };
  },
});
