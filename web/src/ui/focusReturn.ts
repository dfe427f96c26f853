// A dialog that a key or a command opens has no trigger to hand the focus back to when it closes,
// so the focus fell to the page's body. This remembers what had the focus as the dialog opened
// and gives it back; when that is gone (the dialog took the window elsewhere), the view gets it.
import { useLayoutEffect, useRef } from "react";

/** The `onCloseAutoFocus` of a dialog shown while `open`. */
export function useFocusReturn(open: boolean): (event: Event) => void {
  const opener = useRef<HTMLElement | null>(null);
  // A layout effect runs before the dialog moves the focus into itself.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (open && opener.current === null) opener.current = active instanceof HTMLElement && active !== document.body ? active : null;
  }, [open]);
  return (event) => {
    event.preventDefault();
    const back = opener.current;
    opener.current = null;
    (back?.isConnected ? back : document.getElementById("view"))?.focus();
  };
}
