// One agent session's details; the session itself is followed on the platform's website.
import { openExternal } from "../../native";
import { useSession } from "../../services/services";
import { useI18n } from "../../i18n/i18n";
import type { OpenTarget } from "../../session/places";
import { Empty } from "../../ui/ViewParts";
import { TimeText } from "../../ui/TimeText";
import { DetailFrame } from "./DetailFrame";
import { statusText } from "./status";
import { webLinks } from "./webLinks";
import styles from "./board.module.css";
import * as detailTexts from "./detailMessages";

/** The texts this view draws, which its module brings (views.ts). */
export { detailTexts };

export default function SessionDetail({ target }: { target: OpenTarget }) {
  const { t } = useI18n();
  const session = useSession((s) => s.board.sessions.find((x) => x.uuid === target.id) ?? null);
  const pipeline = useSession((s) =>
    session?.pipelineUuid ? (s.board.pipelines.find((p) => p.uuid === session.pipelineUuid) ?? null) : null,
  );
  const open = () => void openExternal(webLinks.session(target.id)).catch(() => {});
  if (!session) {
    return (
      <DetailFrame title={t("board.details")}>
        <Empty>{t("session.gone")}</Empty>
        <button className="button" onClick={open}>
          {t("board.openWeb")}
        </button>
      </DetailFrame>
    );
  }
  return (
    <DetailFrame title={session.title || session.agentName || t("overview.untitledSession")}>
      <dl className={styles.facts}>
        {session.agentName && (
          <div>
            <dt>{t("session.agent")}</dt>
            <dd>{session.agentName}</dd>
          </div>
        )}
        <div>
          <dt>{t("session.status")}</dt>
          <dd>{statusText(session.status)}</dd>
        </div>
        {session.startedAt && (
          <div>
            <dt>{t("session.started")}</dt>
            <dd>
              <TimeText when={session.startedAt} />
            </dd>
          </div>
        )}
        {pipeline && (
          <div>
            <dt>{t("session.pipeline")}</dt>
            <dd>{pipeline.title || t("overview.untitledPipeline")}</dd>
          </div>
        )}
      </dl>
      <div className={styles.answer}>
        <button className="button primary" onClick={open}>
          {t("board.openWeb")}
        </button>
      </div>
    </DetailFrame>
  );
}
