// How the chat's views follow its room: they re-render when the room changed, once per turn.
import { useSyncExternalStore } from "react";
import type { ChatRoom } from "./room";

export function useRoom(room: ChatRoom): number {
  return useSyncExternalStore(
    (listener) => room.changed.on(listener),
    () => room.version,
    () => room.version,
  );
}
