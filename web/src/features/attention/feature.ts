// The attention feed as the composition makes it: a source of the badge, and it hands items to
// the assistant made before it.
import { defineFeature } from "../../services/feature";
import type { BaseServices } from "../../services/services";
import type { openStream } from "../../session/stream";
import type { Navigation } from "../navigation/navigation";
import type { Notifications } from "../notifications/notifications";
import { attentionServices } from "./context";
import { Attention, type Handoff } from "./feed";
import * as texts from "./messages";
import { attentionViews } from "./views";

export const attentionFeature = defineFeature({
  name: "attention",
  texts,
  views: attentionViews,
  context: attentionServices,
  make(
    {
      session,
      navigation,
      toasts,
      clock,
      trail,
      notifications,
      assistant,
    }: BaseServices & { navigation: Navigation; notifications: Notifications; assistant: Handoff },
    options: { openStream?: typeof openStream },
  ) {
    const streams = options.openStream ? { openStream: options.openStream } : {};
    const attention = new Attention({
      session,
      navigation,
      toasts,
      clock,
      notify: notifications.notify,
      handoff: assistant,
      follow: (action) => trail.follow(action),
      ...streams,
    });
    notifications.badge.useAttention(attention.badgeSource);
    return { services: { attention }, parts: [attention.parts] };
  },
});
