// What one message's actions do, apart from how they are drawn: the reaction picker and the
// delete question open or shut, and reacting, pinning, editing and deleting through the room; an
// action the chat does not take says so in a toast.
import { useState } from "react";
import { useStore } from "../../../services/services";
import { useI18n } from "../../../i18n/i18n";
import { errorText } from "../../../native";
import type { ChatMessage, ChatRoom } from "./room";

async function act(run: () => Promise<boolean>, fail: (reason: string) => void): Promise<void> {
  try {
    if (!(await run())) fail("not accepted");
  } catch (error) {
    fail(errorText(error));
  }
}

export function useMessageItem(room: ChatRoom, message: ChatMessage, setEditing: (id: string | null) => void) {
  const { toasts } = useStore();
  const { t } = useI18n();
  const [deleting, setDeleting] = useState(false);
  const [picking, setPicking] = useState(false);
  const fail = (reason: string) => toasts.error(t("chats.actionFailed", { reason }));
  const react = (emoji: string) => void act(() => room.toggleReaction(message.id, emoji), fail);
  return {
    own: message.pubkey === room.me,
    deleting,
    setDeleting,
    picking,
    togglePicker: () => setPicking((p) => !p),
    react,
    /** A reaction chosen in the picker, which closes. */
    pick: (emoji: string) => {
      setPicking(false);
      react(emoji);
    },
    togglePin: () => void act(() => room.togglePin(message.id), fail),
    remove: () => void act(() => room.remove(message.id), fail),
    save: (draft: string) => {
      setEditing(null);
      if (draft.trim() && draft !== message.content) void act(() => room.edit(message.id, draft), fail);
    },
  };
}

export type MessageItemActions = ReturnType<typeof useMessageItem>;
