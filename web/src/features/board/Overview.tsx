// The overview: what waits on the person and what runs, from the board.
import { Panel } from "../../ui/Panel";
import { useSession } from "../../services/services";
import { useNavigation } from "../navigation/context";
import { useI18n } from "../../i18n/i18n";
import { Spinner, WaitLine } from "../../ui/Spinner";
import { Empty, ViewHeader } from "../../ui/ViewParts";
import type { Section } from "../../session/places";
import { shallowEqual } from "../../lib/store";
import { BOARD_PART, PART_LABELS } from "../../session/boardParts";
import { Suspense } from "react";
import { lazyView } from "../../lib/lazyView";
import { addTexts } from "../../i18n/catalogs";
import { RefreshButton } from "./RefreshButton";
import { statusText } from "./status";
import styles from "./board.module.css";

const SHOWN = 5;

// The failures and their texts come with the first failure shown (the other board views bring
// them with their own modules).
const failures = () =>
  import("./BoardStatus").then((m) => {
    addTexts(m.failureTexts);
    return m;
  });
export const BlockFailure = lazyView(async () => ({ default: (await failures()).BlockFailure }));
export const BoardProblems = lazyView(async () => ({ default: (await failures()).BoardProblems }));

/** A block's failure, once one of its parts failed. */
function Failure({ parts, name }: { parts: string[]; name: string }) {
  const failed = useSession((s) => parts.some((p) => p in s.board.errors));
  return (
    failed && (
      <Suspense fallback={null}>
        <BlockFailure parts={parts} name={name} />
      </Suspense>
    )
  );
}

/** What stops the whole board, once something does: every part failed, or the account did not load. */
function Problems() {
  const stopped = useSession((s) => BOARD_PART in s.board.errors || (s.phase === "signedIn" && s.identity === null));
  return (
    stopped && (
      <Suspense fallback={null}>
        <BoardProblems parts={[]} />
      </Suspense>
    )
  );
}

/**
 * One block of the board, on its own: it shows its loading until its parts first answer, keeps
 * what it showed while they refresh, and tells its own failure.
 */
function Block({
  title,
  name,
  section,
  count,
  parts,
  from = parts,
  children,
}: {
  title: string;
  name: string;
  section?: Section;
  count: number;
  /** The parts whose failures the block tells; `from`, those its items come from (all of them unless told). */
  parts: string[];
  from?: string[];
  children: React.ReactNode;
}) {
  const { navigation } = useNavigation();
  const { t } = useI18n();
  const { pending, loaded, failed, wholeBoard, userRefreshing } = useSession(
    (s) => ({
      pending: from.some((p) => s.board.pending.includes(p)),
      loaded: from.some((p) => s.board.loaded.includes(p)),
      failed: parts.some((p) => p in s.board.errors),
      wholeBoard: BOARD_PART in s.board.errors,
      userRefreshing: s.userRefreshing,
    }),
    shallowEqual,
  );
  let body: React.ReactNode = children;
  if (!loaded) {
    if (pending) body = <WaitLine className={styles.wait}>{t("overview.loading")}</WaitLine>;
    // A part that never loaded is not shown as empty.
    else if (wholeBoard) body = <Empty>{t("overview.notLoaded")}</Empty>;
    else if (!failed) body = <Empty>{t("overview.notLoadedYet")}</Empty>;
    else body = null;
  }
  return (
    <section className={styles.block} aria-label={title} aria-busy={pending}>
      <header className={styles.blockHead}>
        <h2>
          {title} {loaded && <span className={styles.count}>{count}</span>}
        </h2>
        {/* The refresh the person asked for shows in each block that still waits for it. */}
        {loaded && pending && userRefreshing && <Spinner label={t("overview.updating")} />}
        {section && count > SHOWN && (
          <button className="link" onClick={() => navigation.choose(section)}>
            {t("overview.seeAll")}
          </button>
        )}
      </header>
      {body}
      <Failure parts={parts} name={name} />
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
  const mine = board.decisions.filter((d) => d.canDecide);
  const { pipelines, sessions, recent, groups, executions } = PART_LABELS;
  return (
    <div className={styles.view} aria-labelledby="view-title">
      <ViewHeader title={t("section.overview")}>
        <RefreshButton />
      </ViewHeader>
      <Panel slot="overview" />
      <div className={styles.grid}>
        <Block title={t("overview.decisions")} name={t("board.part.decisions")} section="decisions" count={mine.length} parts={[pipelines]}>
          {mine.length === 0 ? (
            <Empty>{t("overview.decisionsEmpty")}</Empty>
          ) : (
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
        <Block
          title={t("overview.sessions")}
          name={t("board.part.sessions")}
          section="activity"
          count={board.sessions.length}
          parts={[sessions, recent, executions]}
          from={[sessions, recent]}
        >
          {board.sessions.length === 0 ? (
            <Empty>{t("overview.sessionsEmpty")}</Empty>
          ) : (
            <ul className={styles.items}>
              {board.sessions.slice(0, SHOWN).map((s) => (
                <li key={s.uuid}>
                  <button className={styles.item} onClick={() => navigation.open("activity", { kind: "session", id: s.uuid })}>
                    <span className={styles.itemTitle}>{s.title || s.agentName || t("overview.untitledSession")}</span>
                    <span className={styles.itemMeta}>{statusText(s.status)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </Block>
        <Block title={t("overview.pipelines")} name={t("board.part.pipelines")} count={board.pipelines.length} parts={[pipelines]}>
          <Plain
            items={board.pipelines}
            empty={t("overview.pipelinesEmpty")}
            line={(p) => [p.uuid, p.title || t("overview.untitledPipeline"), [statusText(p.status), p.stage].filter(Boolean).join(" · ")]}
          />
        </Block>
        <Block title={t("overview.groups")} name={t("board.part.groups")} count={board.groups.length} parts={[groups]}>
          <Plain
            items={board.groups}
            empty={t("overview.groupsEmpty")}
            line={(g) => [g.uuid, g.name || t("overview.unnamedGroup"), t("overview.online", { online: g.online, runners: g.runners })]}
          />
        </Block>
      </div>
      {/* Each block tells its own failure; here only what stops the whole board. */}
      <Problems />
    </div>
  );
}
