// The overview: what waits on the person and what runs, from the board.
import { Panel } from "../../ui/Panel";
import { useSession } from "../../services/services";
import { useNavigation } from "../navigation/context";
import { useI18n } from "../../i18n/i18n";
import { shallowEqual } from "../../lib/store";
import { CenteredSpinner } from "../../ui/Spinner";
import { Empty, ViewHeader } from "../../ui/ViewParts";
import type { Section } from "../../session/state";
import { PART_LABELS } from "../../session/board";
import { BoardProblems, RefreshButton } from "./BoardStatus";
import { statusText } from "./status";
import styles from "./board.module.css";

const SHOWN = 5;

function Block({ title, section, count, failed, children }: {
  title: string; section?: Section; count: number; failed: boolean; children: React.ReactNode;
}) {
  const { navigation } = useNavigation();
  const { t } = useI18n();
  return (
    <section className={styles.block} aria-label={title}>
      <header className={styles.blockHead}>
        <h2>{title} <span className={styles.count}>{count}</span></h2>
        {section && count > SHOWN && (
          <button className="link" onClick={() => navigation.choose(section)}>{t("overview.seeAll")}</button>
        )}
      </header>
      {/* A part that never loaded is not shown as empty. */}
      {failed && count === 0 ? <Empty>{t("overview.notLoaded")}</Empty> : children}
    </section>
  );
}

/** Items shown as they are: a title and a line under it each. */
function Plain<T>({ items, empty, line }: { items: T[]; empty: string; line: (item: T) => [key: string, title: string, meta: string] }) {
  if (items.length === 0) return <Empty>{empty}</Empty>;
  return (
    <ul className={styles.items}>
      {items.slice(0, SHOWN).map((item) => {
        const [key, title, meta] = line(item);
        return (
          <li key={key} className={styles.plain}>
            <span className={styles.itemTitle}>{title}</span>
            <span className={styles.itemMeta}>{meta}</span>
          </li>
        );
      })}
    </ul>
  );
}

export default function Overview() {
  const { navigation } = useNavigation();
  const { t } = useI18n();
  const board = useSession((s) => s.board);
  const { hasLoaded, identity } = useSession((s) => ({ hasLoaded: s.hasLoaded, identity: s.identity !== null }), shallowEqual);
  // Until the first refresh ends: a spinner; a first refresh that failed says so (above) instead.
  const loading = !hasLoaded && identity && Object.keys(board.errors).length === 0;
  const mine = board.decisions.filter((d) => d.canDecide);
  const failed = (...labels: string[]) => labels.some((l) => l in board.errors);
  return (
    <div className={styles.view} aria-labelledby="view-title">
      <ViewHeader title={t("section.overview")}>
        <RefreshButton />
      </ViewHeader>
      <BoardProblems />
      <Panel slot="overview" />
      {loading ? (
        <CenteredSpinner label={t("board.loading")} />
      ) : (
        <div className={styles.grid}>
          <Block title={t("overview.decisions")} section="decisions" count={mine.length} failed={failed(PART_LABELS.pipelines)}>
            {mine.length === 0 ? <Empty>{t("overview.decisionsEmpty")}</Empty> : (
              <ul className={styles.items}>
                {mine.slice(0, SHOWN).map((d) => (
                  <li key={d.envelopeUuid}>
                    <button className={styles.item} onClick={() => navigation.open("decisions", { kind: "decision", id: d.envelopeUuid })}>
                      <span className={styles.itemTitle}>{d.headline || d.kind}</span>
                      <span className={styles.itemMeta}>{d.actorName}</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </Block>
          <Block title={t("overview.sessions")} section="activity" count={board.sessions.length}
            failed={failed(PART_LABELS.sessions, PART_LABELS.recent)}>
            {board.sessions.length === 0 ? <Empty>{t("overview.sessionsEmpty")}</Empty> : (
              <ul className={styles.items}>
                {board.sessions.slice(0, SHOWN).map((s) => (
                  <li key={s.uuid}>
                    <button className={styles.item} onClick={() => navigation.open("activity", { kind: "session", id: s.uuid })}>
                      <span className={styles.itemTitle}>{s.title || s.agentName || s.uuid}</span>
                      <span className={styles.itemMeta}>{statusText(s.status)}</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </Block>
          <Block title={t("overview.pipelines")} count={board.pipelines.length} failed={failed(PART_LABELS.pipelines)}>
            <Plain items={board.pipelines} empty={t("overview.pipelinesEmpty")}
              line={(p) => [p.uuid, p.title || p.uuid, [statusText(p.status), p.stage].filter(Boolean).join(" · ")]} />
          </Block>
          <Block title={t("overview.groups")} count={board.groups.length} failed={failed(PART_LABELS.groups)}>
            <Plain items={board.groups} empty={t("overview.groupsEmpty")}
              line={(g) => [g.uuid, g.name || g.uuid, t("overview.online", { online: g.online, runners: g.runners })]} />
          </Block>
        </div>
      )}
    </div>
  );
}
