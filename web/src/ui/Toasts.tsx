import { useLayoutEffect, useRef } from "react";
import { useStore } from "../services/services";
import { useStoreState } from "../lib/store";
import { useI18n } from "../i18n/i18n";

// Toasts are announced through live regions and never take focus or sit in the dialogs' layer
// stack, so Escape keeps closing the dialog the person is in rather than a passing message.
// They sit at the window's foot; the room they take there is published as --toast-room, which an
// open dialog keeps free, so a toast never covers its buttons.
/** The space between the toasts and a dialog above them. */
const TOAST_GAP_PX = 8;

export function Toasts() {
  const { toasts } = useStore();
  const list = useStoreState(toasts);
  const { t } = useI18n();
  const viewport = useRef<HTMLOListElement>(null);
  useLayoutEffect(() => {
    const publish = () => {
      const height = list.length && viewport.current ? viewport.current.offsetHeight : 0;
      document.documentElement.style.setProperty("--toast-room", `${height ? height + TOAST_GAP_PX : 0}px`);
    };
    publish();
    // A narrower window wraps a toast's text onto more lines.
    const resized = typeof ResizeObserver === "function" && viewport.current ? new ResizeObserver(publish) : null;
    if (resized && viewport.current) resized.observe(viewport.current);
    return () => resized?.disconnect();
  }, [list]);
  useLayoutEffect(
    () => () => {
      document.documentElement.style.removeProperty("--toast-room");
    },
    // Stryker disable next-line ArrayDeclaration: a list that never changes, as this one
    [],
  );
  return (
    <ol ref={viewport} className="toast-viewport" aria-label={t("toast.region")}>
      {list.map((toast) => (
        <li key={toast.id} className={`toast toast-${toast.kind}`} role={toast.kind === "error" ? "alert" : "status"}>
          <p className="toast-text">{toast.text}</p>
          {toast.action && (
            <button className="button small" onClick={toast.action.run}>
              {toast.action.label}
            </button>
          )}
          <button className="icon-button" aria-label={t("toast.dismiss")} onClick={() => toasts.dismiss(toast.id)}>
            ×
          </button>
        </li>
      ))}
    </ol>
  );
}
