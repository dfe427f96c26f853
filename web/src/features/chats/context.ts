// What the chats' views use.
// The composition root provides them (app/services.tsx).
import { featureContext, type BaseServices } from "../../services/services";
import type { Chats } from "./chats";

export const chatsServices = featureContext<BaseServices & { chats: Chats }>("the chats");
export const useChats = chatsServices.use;
