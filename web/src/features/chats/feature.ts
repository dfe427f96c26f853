// The app chats as the composition makes them: a source of the badge, the place other features
// open a chat through, and the window's focus heard while the page lives.
import { defineFeature } from "../../services/feature";
import type { BaseServices } from "../../services/services";
import type { Navigation } from "../navigation/navigation";
import type { Notifications } from "../notifications/notifications";
import { Chats, type ChatsDeps } from "./chats";
import { chatsServices } from "./context";
import * as texts from "./messages";
import { chatsViews } from "./views";

export interface ChatsOptions {
  /** Stand-ins for the chats' native commands, relay sockets and media (tests). */
  chats?: Partial<Pick<ChatsDeps, "native" | "socketFactory" | "fetch" | "resolveLink" | "readMarkers" | "hasFocus" | "notify">>;
}

export const chatsFeature = defineFeature({
  name: "chats",
  texts,
  views: chatsViews,
  context: chatsServices,
  make(
    { session, navigation, toasts, clock, notifications }: BaseServices & { navigation: Navigation; notifications: Notifications },
    options: ChatsOptions,
  ) {
    const chats = new Chats({ session, navigation, toasts, clock, notify: notifications.notify, ...options.chats });
    notifications.badge.addChatSource(chats.badgeSource);
    navigation.handle({ openPlimChat: (id, channel, thread) => chats.open(id, channel, thread) });
    return {
      services: { chats },
      parts: [chats.parts],
      start: () => {
        const focused = () => chats.focused();
        window.addEventListener("focus", focused);
        return () => window.removeEventListener("focus", focused);
      },
    };
  },
});
