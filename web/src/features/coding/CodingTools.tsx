// "Coding tools": the coding tools found on this computer, each startable in a folder the person
// chooses, with the local agents that take Merovant tasks below each one.
import { useEffect, useState } from "react";
import { useCoding } from "./context";
import { useI18n } from "../../i18n/i18n";
import { errorText, isDesktopApp, localEngineStatus } from "../../native";
import type { AcpEngine } from "../../native/contract";
import { useSelector } from "../../lib/store";
import { Spinner } from "../../ui/Spinner";
import { localKey } from "./coding";
import { LocalAgentRows } from "./LocalAgentRows";
import { chooseFolder, Dot } from "./parts";
import styles from "./coding.module.css";

export default function CodingTools() {
  const { coding, navigation, trail } = useCoding();
  const { t } = useI18n();
  const engines = useSelector(coding.sessions, (s) => s.engines);
  const [versions, setVersions] = useState<Record<string, string | null>>({});
  const [starting, setStarting] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    let live = true;
    void coding.sessions.loadEngines().finally(() => live && setLoaded(true));
    localEngineStatus().then(
      (status) => {
        if (!live || !status) return;
        setVersions(Object.fromEntries(status.other_engines.map((e) => [e.id, e.tool?.version ?? null])));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [coding]);

  const start = async (engine: AcpEngine) => {
    setFailure(null);
    setStarting(engine.id);
    try {
      const folder = await chooseFolder(t("coding.engine.chooseFolder", { label: engine.label }));
      if (!folder) return;
      const handle = await coding.sessions.start(engine, folder);
      trail.follow(() => coding.select(localKey(handle)));
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setStarting(null);
    }
  };

  const fact = (e: AcpEngine) => {
    if (!e.installed) return t("coding.engine.notInstalled");
    if (!e.launchable) return t("coding.engine.needsNpx");
    return versions[e.id] || t("coding.engine.installed");
  };
  const disabledTitle = (e: AcpEngine) => {
    if (!e.installed) return t("coding.engine.notInstalledTitle", { label: e.label });
    if (!e.launchable) return t("coding.engine.needsNpxTitle");
    return undefined;
  };

  return (
    <section className={styles.page} aria-labelledby="coding-title">
      <header className={styles.pageHead}>
        <h2 id="coding-title">{t("coding.machine.title")}</h2>
        <p className="muted small">{t("coding.machine.subtitle")}</p>
      </header>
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
          {engines.map((e) => {
            const ok = e.installed && e.launchable;
            return (
              <li key={e.id} className={styles.engine}>
                <div className={styles.engineRow}>
                  <Dot tone={ok ? "success" : "muted"} />
                  <span className={styles.engineLabel}>{e.label}</span>
                  <span className={`muted small ${styles.engineFact}`}>{fact(e)}</span>
                  <button
                    className="button small"
                    disabled={!ok || starting !== null}
                    title={disabledTitle(e)}
                    onClick={() => void start(e)}
                  >
                    {starting === e.id ? (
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
          })}
        </ul>
      )}
    </section>
  );
}
