// The agent sessions on the board; choosing one opens its details beside the list.
import { useSession } from "../../services/services";
import { useNavigation } from "../navigation/context";
import { useView } from "../navigation/view";
import { useI18n } from "../../i18n/i18n";
import { ListColumn } from "../../ui/ListColumn";
import { Empty, ViewHeader } from "../../ui/ViewParts";
import type { AgentSession } from "../../session/board";
import { PART_LABELS } from "../../session/boardParts";
import { BoardProblems, failureTexts } from "./BoardStatus";
import { RefreshButton } from "./RefreshButton";
import { statusText } from "./status";
import styles from "./board.module.css";
import * as detailTexts from "./detailMessages";

/** The texts this view draws, which its module brings (views.ts). */
export { detailTexts, failureTexts };

export default function Activity() {
  const { navigation } = useNavigation();
  const { t } = useI18n();
  const sessions = useSession((s) => s.board.sessions);
  const selected = useView((v) => (v.target?.kind === "session" ? v.target.id : null));
  return (
    <div className={styles.view}>
      <ViewHeader title={t("section.activity")}>
        <RefreshButton />
      </ViewHeader>
      {sessions.length === 0 ? (
        <Empty>{t("activity.empty")}</Empty>
      ) : (
        <ListColumn<AgentSession>
          label={t("section.activity")}
          items={sessions}
          keyOf={(s) => s.uuid}
          selected={selected}
          onSelect={(s) => navigation.open("activity", { kind: "session", id: s.uuid })}
          row={(s) => (
            <>
              <span className={styles.rowTitle}>{s.title || s.agentName || t("overview.untitledSession")}</span>
              <span className={styles.rowMeta}>{[s.agentName, statusText(s.status)].filter(Boolean).join(" · ")}</span>
            </>
          )}
        />
      )}
      <BoardProblems parts={[PART_LABELS.sessions, PART_LABELS.recent, PART_LABELS.pipelines, PART_LABELS.executions]} />
    </div>
  );
}
