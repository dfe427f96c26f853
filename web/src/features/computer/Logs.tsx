// The runner's or the VM's newest log lines, on request: read once, reloaded by hand.
import { useState } from "react";
import { useI18n } from "../../i18n/i18n";
import { errorText } from "../../native";
import { useSelector } from "../../lib/store";
import type { Computer } from "./computer";
import styles from "./computer.module.css";

type Kind = "runner" | "vm";
type Shown = { kind: Kind; text: string | null; failed: boolean };

export function Logs({ computer }: { computer: Computer }) {
  const { t } = useI18n();
  const vmExists = useSelector(computer.machine, (s) => !!s.info?.vm);
  const [shown, setShown] = useState<Shown | null>(null);
  if (!vmExists) return null;
  const read = (kind: Kind) => {
    setShown({ kind, text: null, failed: false });
    computer.machine.logs(kind).then(
      (text) => setShown((s) => (s?.kind === kind ? { kind, text, failed: false } : s)),
      (error) => setShown((s) => (s?.kind === kind ? { kind, text: errorText(error), failed: true } : s)),
    );
  };
  return (
    <section className={styles.logs} aria-labelledby="computer-logs">
      <div className={styles.logsHead}>
        <h3 id="computer-logs">{t("computer.logs")}</h3>
        <div className={styles.toggles} role="group" aria-label={t("computer.logs")}>
          {(["runner", "vm"] as const).map((kind) => (
            <button key={kind} className="button small" aria-pressed={shown?.kind === kind} onClick={() => read(kind)}>
              {t(kind === "vm" ? "computer.logs.vm" : "computer.logs.runner")}
            </button>
          ))}
        </div>
        {shown && (
          <>
            <button className="button small" onClick={() => read(shown.kind)}>
              {t("computer.logs.reload")}
            </button>
            <button className="button small" onClick={() => setShown(null)}>
              {t("computer.logs.hide")}
            </button>
          </>
        )}
      </div>
      {shown &&
        (shown.text === null ? (
          <p className={styles.note}>{t("computer.logs.loading")}</p>
        ) : (
          <pre
            className={styles.logText}
            data-failed={shown.failed || undefined}
            tabIndex={0}
            aria-label={t(shown.kind === "vm" ? "computer.logs.vm" : "computer.logs.runner")}
          >
            {shown.text || t("computer.logs.empty")}
          </pre>
        ))}
    </section>
  );
}
