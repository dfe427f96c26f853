// The test notification (Settings → Notifications, the command and the account menus), loaded
// when first asked for.
import { errorText, isDesktopApp } from "../../native";
import type { Toasts } from "../../lib/toasts";
import type { Notify } from "./decisions";
import { TEST_BROWSER, TEST_NOTIFICATION, TEST_SENT, testBlocked } from "./decisionTexts";

export const TEST_SENT_MS = 8_000;

/** Sends the test notification, and tells the person whether it went or why it could not. */
export async function sendTest(notify: Notify, toasts: Toasts): Promise<void> {
  if (!isDesktopApp()) {
    toasts.info(TEST_BROWSER);
    return;
  }
  try {
    await notify(TEST_NOTIFICATION);
    toasts.success(TEST_SENT, { durationMs: TEST_SENT_MS });
  } catch (error) {
    toasts.error(testBlocked(errorText(error)));
  }
}
