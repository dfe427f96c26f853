// What a message list does, apart from how it is drawn: which rows are drawn (only those near the
// eye), following the newest message while the person is at the bottom, loading older history
// when they scroll to the top (keeping the message that was on top in place), bringing a chosen
// message into view, and moving between messages with the keys.
import { useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { keyIsForHandler } from "../../../ui/modalLayer";
import type { ChatMessage } from "./room";

const GROUP_SECONDS = 5 * 60;

/** Whether a message is drawn under the one before it, without its own author line. */
export function isGrouped(previous: ChatMessage | undefined, message: ChatMessage): boolean {
  return Boolean(
    previous &&
    !previous.system &&
    !message.system &&
    previous.pubkey === message.pubkey &&
    message.createdAt - previous.createdAt < GROUP_SECONDS &&
    !previous.deleted,
  );
}

export interface MessageListInput {
  /** Message ids, oldest first. */
  ids: string[];
  hasOlder: boolean;
  loadingOlder: boolean;
  loaded: boolean;
  onLoadOlder?: () => void;
  /** A message to bring into view (a pin chosen, a link followed). */
  focusId?: string | null;
  version: number;
}

export function useMessageList({ ids, hasOlder, loadingOlder, loaded, onLoadOlder, focusId, version }: MessageListInput) {
  const scroller = useRef<HTMLDivElement>(null);
  const [atBottom, setAtBottom] = useState(true);
  const anchor = useRef<string | null>(null);
  const virtualizer = useVirtualizer({
    count: ids.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 56,
    overscan: 6,
    getItemKey: (index) => ids[index],
  });

  // Older messages came in above: keep the one that was on top where it was.
  useLayoutEffect(() => {
    if (!anchor.current) return;
    const at = ids.indexOf(anchor.current);
    anchor.current = null;
    if (at > 0) virtualizer.scrollToIndex(at, { align: "start" });
  }, [ids, virtualizer]);

  // The list follows the newest message while the person is at the bottom.
  const last = ids[ids.length - 1];
  useLayoutEffect(() => {
    if (atBottom && ids.length > 0) virtualizer.scrollToIndex(ids.length - 1, { align: "end" });
  }, [last, atBottom, ids.length, virtualizer, version]);

  const { active, setActive, onKeyDown } = useActiveMessage(ids, virtualizer, scroller);

  // A message chosen elsewhere (a pin, a link) is brought into view, and the keys go on from it.
  useEffect(() => {
    if (!focusId) return;
    const at = ids.indexOf(focusId);
    if (at >= 0) {
      virtualizer.scrollToIndex(at, { align: "center" });
      setActive(focusId);
    }
  }, [focusId, ids, virtualizer, setActive]);

  /** Older history, the message now on top kept in place; none where the list has no older. */
  const loadOlder =
    onLoadOlder &&
    (() => {
      anchor.current = ids[0] ?? null;
      onLoadOlder();
    });

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const bottom = el.scrollHeight - el.scrollTop - el.clientHeight < 48;
    if (bottom !== atBottom) setAtBottom(bottom);
    if (el.scrollTop < 160 && hasOlder && loaded && !loadingOlder && loadOlder) loadOlder();
  };

  const jumpToLatest = () => {
    setAtBottom(true);
    virtualizer.scrollToIndex(ids.length - 1, { align: "end" });
  };

  return { scroller, virtualizer, atBottom, active, setActive, loadOlder, onScroll, onKeyDown, jumpToLatest };
}

/**
 * The message the keys are on (the newest until one is focused or chosen):
 * Up and Down move between messages, Home and End to the first and last, and R, E and P press the
 * focused message's reply, edit and pin buttons. Keys typed in a text field stay there.
 */
function useActiveMessage(ids: string[], virtualizer: Virtualizer<HTMLDivElement, Element>, scroller: RefObject<HTMLDivElement | null>) {
  const [active, setActive] = useState<string | null>(null);

  const move = (by: number) => {
    if (ids.length === 0) return;
    const at = active ? ids.indexOf(active) : -1;
    const next = Math.max(0, Math.min(ids.length - 1, at < 0 ? ids.length - 1 : at + by));
    setActive(ids[next]);
    virtualizer.scrollToIndex(next, { align: "auto" });
    requestAnimationFrame(() => scroller.current?.querySelector<HTMLElement>(`[data-id="${ids[next]}"]`)?.focus());
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (!keyIsForHandler(e) || target.closest("textarea, input")) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      move(e.key === "ArrowDown" ? 1 : -1);
    } else if (e.key === "End") {
      e.preventDefault();
      move(ids.length);
    } else if (e.key === "Home") {
      e.preventDefault();
      move(-ids.length);
    } else if (["r", "e", "p"].includes(e.key) && target.dataset.id) {
      target.querySelector<HTMLElement>(`[data-key="${e.key}"]`)?.click();
    }
  };

  return { active, setActive, onKeyDown };
}
