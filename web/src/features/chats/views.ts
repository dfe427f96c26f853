import { lazy } from "react";
import type { ViewRegistry } from "../../app/views";

export const chatsViews: ViewRegistry = {
  sections: { plim: lazy(() => import("./ui/ChatsSection")) },
};
