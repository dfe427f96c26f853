// The board's freshness and its failures: the refresh button, the parts that failed, and the
// account that has not loaded yet.
import { useStore, useSession } from "../../services/services";
import { useNavigation } from "../navigation/context";
import { useI18n } from "../../i18n/i18n";
import { Spinner } from "../../ui/Spinner";
import { Problem } from "../../ui/ViewParts";
import type { FailureKind } from "../../session/errors";
import type { T } from "../../i18n/i18n";

// The board's parts by the labels the refresh gives them, as a sentence names them.
const PART_NAMES = {
  Board: "board.part.board", Pipelines: "board.part.pipelines", Sessions: "board.part.sessions",
  "Recent sessions": "board.part.recent", "Runner groups": "board.part.groups", Executions: "board.part.executions",
} as const;
const partName = (t: T, label: string) => (label in PART_NAMES ? t(PART_NAMES[label as keyof typeof PART_NAMES]) : label);

export function RefreshButton() {
  const { navigation } = useNavigation();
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
  const kinds = useSession((s) => s.board.failureKinds);
  const { navigation } = useNavigation();
  const identityMissing = useSession((s) => s.phase === "signedIn" && s.identity === null);
  const { t } = useI18n();
  const parts = Object.keys(errors).filter((part) => !shown || shown.includes(part) || part === "Board");
  // The platform's own words never make the sentence: each failure says what can be done about
  // its kind. Only a server fault is worth retrying at once; the tick retries the rest.
  const kindOf = (part: string): FailureKind => kinds[part] ?? "server";
  const retry = parts.some((part) => kindOf(part) === "server");
  return (
    <>
      {identityMissing && (
        <Problem action={<button className="button small" onClick={() => void session.retryIdentity()}>{t("board.tryNow")}</button>}>
          <p>{t("board.noIdentity")}</p>
        </Problem>
      )}
      {parts.length > 0 && (
        // The view's own Refresh button sits right above.
        <Problem action={retry ? <button className="button small" onClick={() => navigation.handlers.refresh()}>{t("board.retry")}</button> : undefined}>
          {parts.map((part) => <p key={part}>{t(`board.failed.${kindOf(part)}`, { part: partName(t, part) })}</p>)}
          {!parts.includes("Board") && <p>{t("board.partsHint")}</p>}
        </Problem>
      )}
    </>
  );
}
