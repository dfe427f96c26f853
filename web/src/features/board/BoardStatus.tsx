// The board's failures: the parts that failed, and the account that has not loaded yet (the
// refresh button with its Cancel is RefreshButton.tsx).
import { useStore, useSession } from "../../services/services";
import { useNavigation } from "../navigation/context";
import { useI18n } from "../../i18n/i18n";
import { Problem } from "../../ui/ViewParts";
import type { Board } from "../../session/board";
import { BOARD_PART } from "../../session/boardParts";
import { momentText } from "../../lib/moments";
import type { FailureKind } from "../../session/errors";
import type { T } from "../../i18n/i18n";
import styles from "./board.module.css";
import * as failureTexts from "./failureMessages";

/** The texts the failures draw, which whatever loads this module adds (Overview.tsx, views.ts). */
export { failureTexts };

// The board's parts by the labels the refresh gives them, as a sentence names them.
const PART_NAMES = {
  Board: "board.part.board",
  Pipelines: "board.part.pipelines",
  Sessions: "board.part.sessions",
  "Recent sessions": "board.part.recent",
  "Runner groups": "board.part.groups",
  Executions: "board.part.executions",
} as const;
const partName = (t: T, label: string) => (label in PART_NAMES ? t(PART_NAMES[label as keyof typeof PART_NAMES]) : label);

/** When a part last answered; for the whole board, the newest of its parts. Null when it never did. */
function answeredAt(board: Board, part: string): number | null {
  if (part !== BOARD_PART) return board.loadedAt[part] ?? null;
  const times = Object.values(board.loadedAt);
  return times.length ? Math.max(...times) : null;
}

/**
 * A part's failure as a sentence the person can act on; only a server fault is worth retrying at
 * once. A part that answered before still shows that answer, so the sentence says how old it is.
 */
function useFailure() {
  const { navigation } = useNavigation();
  const board = useSession((s) => s.board);
  const kinds = board.failureKinds;
  const { t, locale } = useI18n();
  // The platform's own words never make the sentence: each failure says what can be done about
  // its kind. The tick retries the rest.
  const kindOf = (part: string): FailureKind => kinds[part] ?? "server";
  const retry = (
    <button className="button small" onClick={() => navigation.handlers.refresh()}>
      {t("board.retry")}
    </button>
  );
  const sentence = (part: string, name?: string) => {
    const failed = t(`board.failed.${kindOf(part)}`, { part: name ?? partName(t, part) });
    const at = answeredAt(board, part);
    if (at === null) return failed;
    return (
      <>
        {failed} <span className={styles.asOf}>{t("board.asOf", { time: momentText(at, locale) })}</span>
      </>
    );
  };
  return { kindOf, retry, sentence };
}

/**
 * A block's own failure (the first of its parts that failed); its main part (the first) is
 * named as the block names what it shows. Nothing when its parts are well.
 */
export function BlockFailure({ parts, name }: { parts: string[]; name: string }) {
  const errors = useSession((s) => s.board.errors);
  const { kindOf, retry, sentence } = useFailure();
  const part = parts.find((p) => p in errors);
  if (!part) return null;
  return (
    <Problem action={kindOf(part) === "server" ? retry : undefined}>
      <p>{part === parts[0] ? sentence(part, name) : sentence(part)}</p>
    </Problem>
  );
}

/**
 * The board's failures (of the parts a view shows), each with what to do; nothing when all is
 * well. Views put it last: it floats at the bottom of the view, so its coming and going moves
 * nothing the person is reading.
 */
export function BoardProblems({
  parts: shown,
  names = {},
}: {
  parts?: string[];
  /** How this view names what a part gives it, where that differs from the part's own name. */
  names?: Record<string, string>;
}) {
  const { session } = useStore();
  const errors = useSession((s) => s.board.errors);
  const identityMissing = useSession((s) => s.phase === "signedIn" && s.identity === null);
  const { t } = useI18n();
  const { kindOf, retry, sentence } = useFailure();
  const parts = Object.keys(errors).filter((part) => !shown || shown.includes(part) || part === BOARD_PART);
  if (!identityMissing && parts.length === 0) return null;
  return (
    <div className={styles.problems}>
      {identityMissing && (
        <Problem
          action={
            <button className="button small" onClick={() => void session.retryIdentity()}>
              {t("board.tryNow")}
            </button>
          }
        >
          <p>{t("board.noIdentity")}</p>
        </Problem>
      )}
      {parts.length > 0 && (
        <Problem action={parts.some((part) => kindOf(part) === "server") ? retry : undefined}>
          {parts.map((part) => (
            <p key={part}>{sentence(part, names[part])}</p>
          ))}
          {!parts.includes(BOARD_PART) && <p>{t("board.partsHint")}</p>}
        </Problem>
      )}
    </div>
  );
}
