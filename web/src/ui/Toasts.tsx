import { useStore } from "../services/services";
import { useStoreState } from "../lib/store";
import { useI18n } from "../i18n/i18n";

// Toasts are announced through live regions and never take focus or sit in the dialogs' layer
// stack, so Escape keeps closing the dialog the person is in rather than a passing message.
export function Toasts() {
  const { toasts } = useStore();
  const list = useStoreState(toasts);
  const { t } = useI18n();
  return (
    <ol className="toast-viewport" aria-label={t("toast.region")}>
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
