// The board's freshness and its failures: the refresh button, the parts that failed, and the
// account that has not loaded yet.
import { useStore, useSession } from "../../app/services";
import { useI18n } from "../../i18n/i18n";
import { Spinner } from "../../ui/Spinner";
import { Problem } from "../../ui/ViewParts";

export function RefreshButton() {
  const { navigation } = useStore();
  const busy = useSession((s) => s.userRefreshing);
  const { t } = useI18n();
  return (
    <button className="button small" onClick={() => navigation.handlers.refresh()} disabled={busy} aria-keyshortcuts="Control+R">
      {busy ? <><Spinner label={t("board.refreshing")} /> {t("board.refreshing")}</> : t("board.refresh")}
    </button>
  );
}

/** The board's failures (of the parts a view shows), each with what to do; nothing when all is well. */
export function BoardProblems({ parts: shown }: { parts?: string[] }) {
  const { session } = useStore();
  const errors = useSession((s) => s.board.errors);
  const identityMissing = useSession((s) => s.phase === "signedIn" && s.identity === null);
  const { t } = useI18n();
  const parts = Object.entries(errors).filter(([part]) => !shown || shown.includes(part) || part === "Board");
  return (
    <>
      {identityMissing && (
        <Problem action={<button className="button small" onClick={() => void session.retryIdentity()}>{t("board.tryNow")}</button>}>
          <p>{t("board.noIdentity")}</p>
        </Problem>
      )}
      {parts.length > 0 && (
        // The view's own Refresh button sits right above.
        <Problem>
          {parts.map(([part, error]) => <p key={part}>{t("board.partFailed", { part, error })}</p>)}
          <p>{t("board.partsHint")}</p>
        </Problem>
      )}
    </>
  );
}
