// The chat section: the person's conversations with ZAN.
import { lazy } from "react";
import type { ViewRegistry } from "../../app/views";

export const assistantViews: ViewRegistry = {
  sections: { chat: lazy(() => import("./ChatSection")) },
};
