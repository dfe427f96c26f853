// What the composer holds and does: the text, the attachments staged and uploaded as they are
// added, the chat's commands offered after "/", sending, and the typing signal.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useChats } from "../context";
import { useI18n } from "../../../i18n/i18n";
import { errorText } from "../../../native";
import { EventRuleError } from "../events/build";
import { uploadFile } from "../media/blossom";
import { mediaErrorText } from "../media/errors";
import type { MediaLimits } from "../media/limits";
import { canvasRedraw } from "../media/redraw";
import { AttachmentStaging } from "../media/staging";
import type { ChatCommand } from "../session/memberClient";
import { mediaAccess } from "./Attachments";
import type { ChatRoom } from "./room";

/** Commands whose name starts with what follows the "/" of a text that is only that word. */
export function matchingCommands(text: string, commands: ChatCommand[]): ChatCommand[] {
  const m = /^\/([\w.-]*)$/.exec(text);
  return m ? commands.filter((c) => c.name.toLowerCase().startsWith(m[1].toLowerCase())).slice(0, 8) : [];
}

export interface ComposerInput {
  room: ChatRoom;
  channel: string;
  limits: MediaLimits;
  replyTo?: { id: string; root: string };
  commands?: () => Promise<ChatCommand[]>;
  autoFocus?: boolean;
}

export function useComposer({ room, channel, limits, replyTo, commands, autoFocus }: ComposerInput) {
  const { chats, toasts, clock } = useChats();
  const { t, locale } = useI18n();
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const staging = useMemo(
    () =>
      new AttachmentStaging({
        limits,
        clock,
        upload: (file, options) =>
          uploadFile(file, { ...mediaAccess(room, chats.mediaFetch), clock }, { ...options, redraw: canvasRedraw }),
      }),
    [limits, room, chats, clock],
  );
  useEffect(() => () => staging.clear(), [staging]);
  const staged = useSyncExternalStore(staging.subscribe, staging.get, staging.get);
  const [known, setKnown] = useState<ChatCommand[]>([]);
  const [pick, setPick] = useState(0);
  const [menuClosed, setMenuClosed] = useState(false);
  const offered = menuClosed ? [] : matchingCommands(text, known);
  const choose = (c: ChatCommand) => {
    setText(`/${c.name} `);
    setPick(0);
    field.current?.focus();
  };
  useEffect(() => {
    if (autoFocus) field.current?.focus();
  }, [autoFocus, channel]);

  /** The person typed: the channel hears they are typing; a lone "/" loads the commands once. */
  const edit = (value: string) => {
    setText(value);
    setMenuClosed(false);
    setPick(0);
    if (value) room.typing(channel);
    if (value === "/" && commands && known.length === 0) {
      commands().then(setKnown, () => setKnown([]));
    }
  };

  const addFiles = (files: Iterable<File>) => {
    for (const refused of staging.add(files)) {
      const message = mediaErrorText(refused, limits, locale);
      if (message) toasts.error(message);
    }
  };

  const canSend = !sending && staging.canSend && (text.trim() !== "" || staged.length > 0);
  const send = async () => {
    if (!canSend) return;
    setSending(true);
    try {
      await room.send({
        channelId: channel,
        content: text,
        attachments: staging.attachments(),
        ...(replyTo && { replyTo }),
      });
      setText("");
      staging.clear();
    } catch (error) {
      toasts.error(t("chats.messageFailed", { reason: error instanceof EventRuleError ? error.code : errorText(error) }));
    } finally {
      setSending(false);
      field.current?.focus();
    }
  };

  return {
    text,
    edit,
    field,
    staging,
    staged,
    offered,
    pick,
    setPick,
    choose,
    closeMenu: () => setMenuClosed(true),
    addFiles,
    canSend,
    send,
  };
}
