import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../services/views";

export const chatsViews: ViewRegistry = {
  sections: { plim: lazyView(() => import("./ui/ChatsSection")) },
};
