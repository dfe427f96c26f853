// The agents view's list column for this computer: the coding tools page and the local sessions,
// newest first. Nothing selected means the coding tools page.
import { useEffect } from "react";
import { useView } from "../navigation/view";
import { useCoding } from "./context";
import { useI18n } from "../../i18n/i18n";
import { shallowEqual, useSelector } from "../../lib/store";
import { ListColumn } from "../../ui/ListColumn";
import { Empty } from "../../ui/ViewParts";
import { MACHINE, localKey } from "./coding";
import type { LocalSession } from "./sessions";
import { SessionDot, folderName, stateKey } from "./parts";
import styles from "./coding.module.css";

type Row = { kind: "machine" } | { kind: "session"; session: LocalSession };

export default function AgentsView() {
  const { coding } = useCoding();
  const { t } = useI18n();
  const sessions = useSelector(coding.sessions, (s) => s.sessions, shallowEqual);
  const target = useView((v) => v.target);
  const selected = target?.kind === "agent" ? target.id : null;
  useEffect(() => {
    if (selected === null) coding.select(MACHINE);
  }, [coding, selected]);
  const rows: Row[] = [{ kind: "machine" }, ...sessions.map((session): Row => ({ kind: "session", session }))];
  return (
    <div className={styles.list}>
      <header className={styles.listHead}>
        <h1 id="view-title">{t("coding.list.title")}</h1>
        <p className="muted small">{t("coding.list.subtitle")}</p>
      </header>
      <ListColumn<Row>
        label={t("coding.list.subtitle")}
        items={rows}
        keyOf={(r) => (r.kind === "machine" ? MACHINE : localKey(r.session.handle))}
        selected={selected}
        onSelect={(r) => coding.select(r.kind === "machine" ? MACHINE : localKey(r.session.handle))}
        row={(r) =>
          r.kind === "machine" ? (
            <span className={styles.rowLine}>
              <span className={styles.toolsMark} aria-hidden="true">
                ⌂
              </span>
              <span className={styles.rowText}>
                <span className={styles.rowTitle}>{t("coding.list.tools")}</span>
                <span className={styles.rowMeta}>{t("coding.list.toolsSub")}</span>
              </span>
            </span>
          ) : (
            <span className={styles.rowLine}>
              <SessionDot session={r.session} />
              <span className={styles.rowText}>
                <span className={styles.rowTitle}>
                  {r.session.engine.label} · {folderName(r.session.cwd)}
                </span>
                <span className={styles.rowMeta}>{t(stateKey(r.session))}</span>
              </span>
            </span>
          )
        }
      />
      {sessions.length === 0 && <Empty>{t("coding.list.empty")}</Empty>}
    </div>
  );
}
