// The chat section: the person's conversations with ZAN.
import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../services/views";

export const assistantViews: ViewRegistry = {
  sections: { chat: lazyView(() => import("./ChatSection")) },
};
