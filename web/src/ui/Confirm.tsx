// A question before something that cannot be undone: a title, what happens, Cancel and the
// action (destructive actions in the danger colour). Controlled by `open`, or opened by `trigger`.
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import type { ReactNode } from "react";
import { useFocusReturn } from "./focusReturn";

export interface ConfirmProps {
  title: string;
  body: string;
  confirm: ReactNode;
  cancel: string;
  onConfirm: () => void;
  danger?: boolean;
  /** The action is under way: it is disabled (Cancel still closes the dialog). */
  busy?: boolean;
  /** The action takes time and closes the dialog itself when done (default: it closes at once). */
  waits?: boolean;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  trigger?: ReactNode;
}

export function Confirm({
  title,
  body,
  confirm,
  cancel,
  onConfirm,
  danger = false,
  busy = false,
  waits = false,
  open,
  onOpenChange,
  trigger,
}: ConfirmProps) {
  // Opened by its trigger, the dialog hands the focus back to it; opened by the page, to what had it.
  const focusBack = useFocusReturn(open ?? false);
  const action = (
    <button className={`button ${danger ? "danger" : "primary"}`} disabled={busy} onClick={onConfirm}>
      {confirm}
    </button>
  );
  return (
    <AlertDialog.Root open={open} onOpenChange={onOpenChange}>
      {trigger && <AlertDialog.Trigger asChild>{trigger}</AlertDialog.Trigger>}
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="overlay" />
        <AlertDialog.Content className="dialog small" onCloseAutoFocus={trigger ? undefined : focusBack}>
          <AlertDialog.Title>{title}</AlertDialog.Title>
          <AlertDialog.Description className="muted">{body}</AlertDialog.Description>
          <div className="dialog-actions">
            <AlertDialog.Cancel asChild>
              <button className="button">{cancel}</button>
            </AlertDialog.Cancel>
            {waits ? action : <AlertDialog.Action asChild>{action}</AlertDialog.Action>}
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
