// What the account button shows: the person's initial and name, or that the app chats run
// without a sign-in. The button draws before its menu's module is here.
import { useSession } from "../services/services";
import { useI18n } from "../i18n/i18n";
import { cutText } from "../lib/text";
import { useView } from "../features/navigation/view";

/** Whether the window shows the app chats without a sign-in. */
export function useChatsOnlyAccount(): boolean {
  const signedIn = useSession((s) => s.identity !== null);
  return useView((v) => v.chatsOnly) && !signedIn;
}

export function AccountFace() {
  const identity = useSession((s) => s.identity);
  const chatsOnly = useChatsOnlyAccount();
  const { t } = useI18n();
  return (
    <>
      <span className="avatar" aria-hidden="true">
        {cutText(identity?.name || identity?.email || "?", 1).toUpperCase()}
      </span>
      <span className="account-text">
        <span>{chatsOnly ? t("shell.account.appChats") : identity?.name || identity?.email || t("shell.account")}</span>
        {chatsOnly && <span className="muted small">{t("shell.account.notSignedIn")}</span>}
      </span>
    </>
  );
}
