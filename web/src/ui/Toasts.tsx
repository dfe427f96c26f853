import * as RadixToast from "@radix-ui/react-toast";
import { useStore } from "../app/services";
import { useStoreState } from "../lib/store";
import { useI18n } from "../i18n/i18n";

/** The shown toasts; their lifetimes are the queue's, so the primitive never closes them itself. */
export function Toasts() {
  const { toasts } = useStore();
  const list = useStoreState(toasts);
  const { t } = useI18n();
  return (
    <RadixToast.Provider duration={Number.POSITIVE_INFINITY} swipeDirection="right">
      {list.map((toast) => (
        <RadixToast.Root
          key={toast.id}
          className={`toast toast-${toast.kind}`}
          type={toast.kind === "error" ? "foreground" : "background"}
          open
          onOpenChange={(open) => !open && toasts.dismiss(toast.id)}
        >
          <RadixToast.Description className="toast-text">{toast.text}</RadixToast.Description>
          {toast.action && (
            <RadixToast.Action asChild altText={toast.action.label}>
              <button className="button small" onClick={toast.action.run}>{toast.action.label}</button>
            </RadixToast.Action>
          )}
          <RadixToast.Close className="icon-button" aria-label={t("toast.dismiss")}>×</RadixToast.Close>
        </RadixToast.Root>
      ))}
      <RadixToast.Viewport className="toast-viewport" />
    </RadixToast.Provider>
  );
}
