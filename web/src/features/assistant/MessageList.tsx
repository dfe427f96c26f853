// A conversation's messages, virtualized: only the rows near the visible part are in the page,
// measured as they render. It follows the newest message while the person is at the bottom and
// leaves the scroll alone once they scroll up to read.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useLayoutEffect, useMemo, useRef } from "react";
import { openExternal } from "../../native";
import { services as addresses } from "../../config/services";
import { useI18n } from "../../i18n/i18n";
import type { ConversationView, LocalItem } from "./conversation";
import { LocalView, MessageView, type MessageActions } from "./MessageItem";
import type { Message } from "./model";
import styles from "./chat.module.css";

type Row =
  | { key: string; kind: "older" }
  | { key: string; kind: "message"; message: Message; newest: boolean }
  | { key: string; kind: "local"; item: Exclude<LocalItem, { kind: "answer" }> };

/** The rows of a conversation, oldest first; the newest answer of ZAN is the one whose card and suggestions are live. */
export function timelineRows(view: Pick<ConversationView, "messages" | "local" | "hasMoreBefore">): Row[] {
  const rows: Row[] = [];
  if (view.hasMoreBefore) rows.push({ key: "older", kind: "older" });
  for (const m of view.messages) rows.push({ key: `m:${m.id}`, kind: "message", message: m, newest: false });
  for (const item of view.local) {
    if (item.kind === "answer") rows.push({ key: item.key, kind: "message", message: item.message, newest: false });
    else rows.push({ key: item.key, kind: "local", item });
  }
  for (let i = rows.length - 1; i >= 0; i--) {
    const r = rows[i];
    if (r.kind === "message" && r.message.role === "assistant") {
      rows[i] = { ...r, newest: true };
      break;
    }
  }
  return rows;
}

const NEAR_BOTTOM_PX = 48;
const ESTIMATED_ROW_PX = 96;

export function MessageList({
  view,
  me,
  canWrite,
  actions,
}: {
  view: ConversationView;
  me: string;
  canWrite: boolean;
  actions: MessageActions;
}) {
  const { t } = useI18n();
  const rows = useMemo(() => timelineRows(view), [view]);
  const scrollRef = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  // The page is not built with the React compiler, and the virtualizer is read only here.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ESTIMATED_ROW_PX,
    overscan: 6,
    getItemKey: (i) => rows[i].key,
  });
  const total = virtualizer.getTotalSize();
  // New rows, or rows that grew as they were measured: stay at the bottom while following.
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [total, rows.length]);
  return (
    <div
      ref={scrollRef}
      className={styles.log}
      role="log"
      aria-label={t("chat.messages")}
      tabIndex={0}
      onScroll={(e) => {
        const el = e.currentTarget;
        following.current = el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_BOTTOM_PX;
      }}
    >
      <div className={styles.rows} style={{ height: total }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className={styles.rowSlot}
              style={{ transform: `translateY(${item.start}px)` }}
            >
              {row.kind === "older" && (
                <p className={styles.older}>
                  {t("chat.olderHidden")}
                  <button className="link" onClick={() => void openExternal(addresses.webApp).catch(() => {})}>
                    {t("chat.openWeb")}
                  </button>
                </p>
              )}
              {row.kind === "message" && (
                <MessageView
                  message={row.message}
                  me={me}
                  newest={row.newest}
                  canWrite={canWrite}
                  answered={view.answeredCards.includes(row.message.id)}
                  actions={actions}
                />
              )}
              {row.kind === "local" && <LocalView item={row.item} actions={actions} />}
            </div>
          );
        })}
      </div>
    </div>
  );
}
