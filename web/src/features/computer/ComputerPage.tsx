// This computer: the agents VM and the runner in five steps, what the tools are doing
// right now, their logs, and the organization's computers.
import { useEffect } from "react";
import { useComputer } from "./context";
import { useI18n, type T } from "../../i18n/i18n";
import { isDesktopApp } from "../../native";
import type { LocalEngineStatus } from "../../native/contract";
import { shallowEqual, useSelector } from "../../lib/store";
import { failureSentence } from "../../session/failure";
import { Spinner } from "../../ui/Spinner";
import { ViewHeader } from "../../ui/ViewParts";
import { DesktopOnlyPanel } from "../../ui/DesktopOnly";
import { cleanDisplayText } from "./clean";
import type { Computer } from "./computer";
import { Logs } from "./Logs";
import { Steps } from "./Steps";
import { YourComputers } from "./YourComputers";
import styles from "./computer.module.css";

export const SHOWN_PROGRESS = 6;

export function subtitle(t: T, local: LocalEngineStatus | null): string {
  if (!local) return t("computer.subtitleNone");
  const os = local.os === "macos" ? t("computer.os.mac") : local.os === "windows" ? t("computer.os.windows") : t("computer.os.linux");
  const arch = local.arch === "aarch64" ? t("computer.arch.appleSilicon") : local.arch;
  return t("computer.subtitle", { os, arch });
}

/** The newest lines worth showing: cleaned, and the ones that clean to nothing skipped. */
export function shownProgress(lines: string[]): string[] {
  return lines
    .map(cleanDisplayText)
    .filter((l) => l !== "")
    .slice(-SHOWN_PROGRESS);
}

function Working({ computer }: { computer: Computer }) {
  const { t } = useI18n();
  const { busy, progress, cancellable, cancelling } = useSelector(
    computer.machine,
    (s) => ({ busy: s.busy, progress: s.progress, cancellable: s.cancellable, cancelling: s.cancelling }),
    shallowEqual,
  );
  if (!busy) return null;
  const label = cleanDisplayText(busy);
  const lines = shownProgress(progress);
  return (
    <div className={styles.working} role="status" aria-live="polite">
      <div className={styles.workingHead}>
        <Spinner />
        <strong>{t("computer.working", { label })}</strong>
        {cancellable && (
          <button className="button small" disabled={cancelling} onClick={() => void computer.machine.cancel()}>
            {cancelling ? t("computer.stopping") : t("computer.stop")}
          </button>
        )}
      </div>
      {lines.length > 0 && (
        <ul className={styles.progress} aria-label={label}>
          {lines.map((line, i) => (
            <li key={`${progress.length}-${i}`}>{line}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Failure({ computer }: { computer: Computer }) {
  const { t } = useI18n();
  const { error, notice } = useSelector(computer.machine, (s) => ({ error: s.error, notice: s.notice }), shallowEqual);
  if (notice) {
    return (
      <div className={styles.notice} role="status">
        <p>{notice}</p>
        <button className="button small" onClick={() => computer.machine.dismissNotice()}>
          {t("computer.dismiss")}
        </button>
      </div>
    );
  }
  if (!error) return null;
  return (
    <div className={styles.failure} role="alert">
      <div>
        <strong>{t("computer.failed")}</strong>
        <p>{cleanDisplayText(error)}</p>
      </div>
      <button className="button small" onClick={() => computer.machine.patch({ error: null })}>
        {t("computer.dismiss")}
      </button>
    </div>
  );
}

function DesktopPage({ computer }: { computer: Computer }) {
  const { t } = useI18n();
  const { local, fleetError, fleetLoading } = useSelector(
    computer.fleet,
    (s) => ({ local: s.local, fleetError: s.error, fleetLoading: s.loading }),
    shallowEqual,
  );
  const loaded = useSelector(computer.machine, (s) => s.loaded);
  useEffect(() => computer.open(), [computer]);
  return (
    <div className={styles.page}>
      <ViewHeader title={t("computer.title")}>
        <button
          className="button small"
          disabled={fleetLoading}
          onClick={() => {
            void computer.fleet.load();
            void computer.machine.checkAgain();
          }}
        >
          {t("computer.checkAgain")}
        </button>
      </ViewHeader>
      <p className={styles.subtitle}>{subtitle(t, local)}</p>
      <p className={styles.intro}>{t("computer.intro")}</p>
      {fleetError && (
        <div className={styles.failure} role="alert">
          <div>
            <strong>{t("computer.groupsFailed")}</strong>
            <p>{failureSentence(t, fleetError)}</p>
          </div>
        </div>
      )}
      <section className={styles.section} aria-labelledby="computer-agent">
        <h2 id="computer-agent">{t("computer.section")}</h2>
        {/* What runs now and what failed stay in sight while the person scrolls to a step. */}
        <div className={styles.status}>
          <Failure computer={computer} />
          <Working computer={computer} />
        </div>
        {loaded ? (
          <>
            <Steps computer={computer} />
            <Logs computer={computer} />
          </>
        ) : (
          <p className={styles.loading} role="status">
            <Spinner /> {t("computer.loading")}
          </p>
        )}
      </section>
      <YourComputers computer={computer} />
    </div>
  );
}

export default function ComputerPage() {
  const { t } = useI18n();
  const { computer } = useComputer();
  if (!isDesktopApp()) {
    return (
      <div className={styles.page}>
        <ViewHeader title={t("computer.title")} />
        <DesktopOnlyPanel feature="this-computer" />
      </div>
    );
  }
  return <DesktopPage computer={computer} />;
}
