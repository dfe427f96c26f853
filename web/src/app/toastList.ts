// The toasts' list: its module comes with the first toast (App.tsx), or ahead of it once the first
// view is drawn (ViewHost.tsx).
import { lazyView } from "../lib/lazyView";

export const ToastList = lazyView(async () => ({ default: (await import("../ui/Toasts")).Toasts }));
