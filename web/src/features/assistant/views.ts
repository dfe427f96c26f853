// The chat section: the person's conversations with ZAN.
import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../app/views";

export const assistantViews: ViewRegistry = {
  sections: { chat: lazyView(() => import("./ChatSection")) },
};
