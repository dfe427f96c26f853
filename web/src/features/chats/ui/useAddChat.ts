// What "Add a chat" holds and does, apart from how it is drawn: the organization's published chat
// spaces (looked up once signed in), which chat is being added, and why adding failed; a chat
// added closes the sheet.
import { useEffect, useState } from "react";
import { useSession } from "../../../services/services";
import { useChats } from "../context";
import { errorText } from "../../../native";
import type { FailureKind } from "../../../session/errors";
import { noteFailure } from "../../../session/failure";
import { isStale } from "../../../session/orgSession";
import { useStoreState } from "../../../lib/store";
import type { ChatSpace } from "../chats";

export type Spaces = { state: "loading" } | { state: "ready"; spaces: ChatSpace[] } | { state: "failed"; kind: FailureKind };

export function useAddChat(close: () => void) {
  const { chats } = useChats();
  const signedIn = useSession((s) => s.phase === "signedIn" && s.identity !== null);
  useStoreState(chats.list);
  const [spaces, setSpaces] = useState<Spaces>({ state: "loading" });
  const [busy, setBusy] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!signedIn) return;
    let live = true;
    chats.spaces().then(
      (list) => live && setSpaces({ state: "ready", spaces: list }),
      (error) => live && !isStale(error) && setSpaces({ state: "failed", kind: noteFailure("chats: listing the spaces", error) }),
    );
    return () => {
      live = false;
    };
  }, [chats, signedIn]);

  /** Adds the chat at an address; `key` names what is busy meanwhile (a space's address, or "link"). */
  const add = async (address: string, key: string) => {
    setBusy(key);
    setFailure(null);
    const problem = await chats.addByLink(address).catch((error) => errorText(error));
    setBusy(null);
    if (problem) setFailure(problem);
    else close();
  };

  return { signedIn, spaces, busy, failure, add, added: (host: string) => chats.hasHost(host) };
}

export type AddChatState = ReturnType<typeof useAddChat>;
