// The decisions on the board; choosing one opens it beside the list.
import { useSession } from "../../services/services";
import { useNavigation } from "../navigation/context";
import { useView } from "../navigation/view";
import { useI18n } from "../../i18n/i18n";
import { ListColumn } from "../../ui/ListColumn";
import { Empty, ViewHeader } from "../../ui/ViewParts";
import type { Decision } from "../../session/board";
import { isFounderDecision, PART_LABELS } from "../../session/boardParts";
import { BoardProblems, failureTexts } from "./BoardStatus";
import { RefreshButton } from "./RefreshButton";
import styles from "./board.module.css";
import * as detailTexts from "./detailMessages";

/** The texts this view draws, which its module brings (views.ts). */
export { detailTexts, failureTexts };

export default function Decisions() {
  const { navigation } = useNavigation();
  const { t } = useI18n();
  const decisions = useSession((s) => s.board.decisions);
  const selected = useView((v) => (v.target?.kind === "decision" ? v.target.id : null));
  // Those the person can decide first, in the board's order.
  const ordered = [...decisions.filter((d) => d.canDecide), ...decisions.filter((d) => !d.canDecide)];
  return (
    <div className={styles.view}>
      <ViewHeader title={t("section.decisions")}>
        <RefreshButton />
      </ViewHeader>
      {ordered.length === 0 ? (
        <Empty>{t("decisions.empty")}</Empty>
      ) : (
        <ListColumn<Decision>
          label={t("section.decisions")}
          items={ordered}
          keyOf={(d) => d.envelopeUuid}
          selected={selected}
          onSelect={(d) => navigation.open("decisions", { kind: "decision", id: d.envelopeUuid })}
          row={(d) => (
            <>
              <span className={styles.rowTitle}>{d.headline || d.kind}</span>
              <span className={styles.rowMeta}>
                {d.actorName}
                {isFounderDecision(d) && <span className={styles.tag}>{t("decisions.founder")}</span>}
                {!d.canDecide && <span className={styles.tag}>{t("decisions.notYours")}</span>}
              </span>
            </>
          )}
        />
      )}
      <BoardProblems parts={[PART_LABELS.pipelines]} names={{ [PART_LABELS.pipelines]: t("board.part.decisions") }} />
    </div>
  );
}
