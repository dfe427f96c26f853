// The assistant as the composition makes it.
import { defineFeature } from "../../services/feature";
import type { BaseServices } from "../../services/services";
import type { openStream } from "../../session/stream";
import type { Navigation } from "../navigation/navigation";
import type { Notifications } from "../notifications/notifications";
import { Assistant } from "./assistant";
import { assistantServices } from "./context";
import * as texts from "./messages";
import { assistantViews } from "./views";

export interface StreamOptions {
  /** Replaces how the features' platform streams connect (tests). */
  openStream?: typeof openStream;
}

export const assistantFeature = defineFeature({
  name: "assistant",
  texts,
  views: assistantViews,
  context: assistantServices,
  make(
    { session, navigation, toasts, clock, notifications }: BaseServices & { navigation: Navigation; notifications: Notifications },
    options: StreamOptions,
  ) {
    const streams = options.openStream ? { openStream: options.openStream } : {};
    const assistant = new Assistant({ session, navigation, toasts, clock, notify: notifications.notify, ...streams });
    return { services: { assistant }, parts: [assistant.parts] };
  },
});
