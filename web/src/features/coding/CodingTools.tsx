// "Coding tools": the coding tools found on this computer, each startable in a folder the person
// chooses, with the local agents that take Merovant tasks below each one.
import { useCoding } from "./context";
import { useI18n } from "../../i18n/i18n";
import { isDesktopApp } from "../../native";
import type { AcpEngine } from "../../native/contract";
import { Spinner } from "../../ui/Spinner";
import { LocalAgentRows } from "./LocalAgentRows";
import { Dot } from "./parts";
import { useCodingTools } from "./useCodingTools";
import styles from "./coding.module.css";

export default function CodingTools() {
  const { t } = useI18n();
  const tools = useCodingTools();
  const { engines, loaded, failure } = tools;
  return (
    <section className={styles.page} aria-labelledby="coding-title">
      <header className={styles.pageHead}>
        <h2 id="coding-title">{t("coding.machine.title")}</h2>
        <p className="muted small">{t("coding.machine.subtitle")}</p>
      </header>
      <RunnerLine />
      <h3 className={styles.sectionTitle}>{t("coding.tools.title")}</h3>
      <p className="muted small">{t("coding.tools.intro")}</p>
      {failure && (
        <div className={styles.alert} role="alert">
          <strong>{t("coding.startFailed")}</strong>
          <p>{failure}</p>
        </div>
      )}
      {engines.length === 0 ? (
        <p className="muted">{isDesktopApp() && !loaded ? <Spinner label={t("app.loading")} /> : t("coding.tools.none")}</p>
      ) : (
        <ul className={styles.engines}>
          {engines.map((e) => (
            <EngineRow key={e.id} engine={e} tools={tools} />
          ))}
        </ul>
      )}
    </section>
  );
}

/** The line that points to the runners, its link in the sentence where the text puts it. */
function RunnerLine() {
  const { navigation, trail } = useCoding();
  const { t } = useI18n();
  return (
    <p className="small">
      {t("coding.runnerLine", { link: "\u0000" })
        .split("\u0000")
        .map((part, i) =>
          i === 0 ? (
            <span key={i}>{part}</span>
          ) : (
            <span key={i}>
              <button className="link" onClick={() => trail.follow(() => navigation.setMode("runners"))}>
                {t("coding.runnerLink")}
              </button>
              {part}
            </span>
          ),
        )}
    </p>
  );
}

/** One coding tool: its state, Start, and its local agents once it is installed. */
function EngineRow({ engine: e, tools }: { engine: AcpEngine; tools: ReturnType<typeof useCodingTools> }) {
  const { t } = useI18n();
  const ok = e.installed && e.launchable;
  return (
    <li className={styles.engine}>
      <div className={styles.engineRow}>
        <Dot tone={ok ? "success" : "muted"} />
        <span className={styles.engineLabel}>{e.label}</span>
        <span className={`muted small ${styles.engineFact}`}>{tools.fact(e)}</span>
        <button
          className="button small"
          disabled={!ok || tools.starting !== null}
          title={tools.disabledTitle(e)}
          onClick={() => void tools.start(e)}
        >
          {tools.starting === e.id ? (
            <>
              <Spinner /> {t("coding.engine.starting")}
            </>
          ) : (
            <>▶ {t("coding.engine.start")}</>
          )}
        </button>
      </div>
      {e.installed && <LocalAgentRows engine={e} />}
    </li>
  );
}
