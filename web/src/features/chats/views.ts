import { lazyView } from "../../lib/lazyView";
import type { ViewRegistry } from "../../app/views";

export const chatsViews: ViewRegistry = {
  sections: { plim: lazyView(() => import("./ui/ChatsSection")) },
};
