// How the chat's views follow its room: they re-render when the room changed, once per turn.
import { useSyncExternalStore } from "react";
import type { RelayState } from "../relay/client";
import type { ChatRoom } from "./room";

export function useRoom(room: ChatRoom): number {
  return useSyncExternalStore(
    (listener) => room.changed.on(listener),
    () => room.version,
    () => room.version,
  );
}

/** The relay state of a room, or null without one; re-renders only when it changes. */
export function useRelayState(room: ChatRoom | undefined): RelayState | null {
  return useSyncExternalStore(
    (listener) => (room ? room.changed.on(listener) : () => {}),
    () => room?.relayState ?? null,
    () => room?.relayState ?? null,
  );
}
