// The board's refresh button, with its Cancel while a refresh the person waits for runs.
import { useStore, useSession } from "../../services/services";
import { useNavigation } from "../navigation/context";
import { useI18n } from "../../i18n/i18n";
import { Spinner } from "../../ui/Spinner";

/** Refresh; while a refresh the person waits for runs: what runs, and Cancel. */
export function RefreshButton() {
  const { session } = useStore();
  const { navigation } = useNavigation();
  // The first load is waited for as much as one the person asked for.
  const busy = useSession((s) => s.userRefreshing || (s.refreshing && !s.hasLoaded));
  const { t } = useI18n();
  return (
    <>
      <button className="button small" onClick={() => navigation.handlers.refresh()} disabled={busy} aria-keyshortcuts="Control+R">
        {busy ? (
          <>
            <Spinner /> {t("board.refreshing")}
          </>
        ) : (
          t("board.refresh")
        )}
      </button>
      {busy && (
        <button className="button small" onClick={() => session.cancelRefresh()}>
          {t("board.cancel")}
        </button>
      )}
    </>
  );
}
