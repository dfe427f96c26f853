// The coding tools as the composition makes them: the local sessions, and the local agents that
// run the organization's tickets in them.
import { defineFeature } from "../../services/feature";
import type { BaseServices } from "../../services/services";
import type { Navigation } from "../navigation/navigation";
import type { Notifications } from "../notifications/notifications";
import { Coding, type CodingDeps } from "./coding";
import { codingServices } from "./context";
import { LocalAgents } from "./localAgents";
import * as texts from "./messages";
import { codingViews } from "./views";

export interface CodingOptions {
  /** Stand-ins for the local coding sessions' native side (tests). */
  coding?: Partial<Pick<CodingDeps, "native" | "hasFocus" | "desktop">>;
}

export const codingFeature = defineFeature({
  name: "coding",
  texts,
  views: codingViews,
  context: codingServices,
  make(
    { session, navigation, trail, clock, toasts, notifications }: BaseServices & { navigation: Navigation; notifications: Notifications },
    options: CodingOptions,
  ) {
    const coding = new Coding({ session, navigation, trail, clock, notify: notifications.notify, ...options.coding });
    const localAgents = new LocalAgents({ session, sessions: coding.sessions, clock, toasts, notify: notifications.notify });
    return { services: { coding, localAgents }, parts: [localAgents.parts], start: () => coding.start() };
  },
});
