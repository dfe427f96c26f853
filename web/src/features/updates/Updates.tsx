import * as Dialog from "@radix-ui/react-dialog";
import { lazy, Suspense } from "react";
import { useUpdates } from "./context";
import { useStoreState } from "../../lib/store";
import { useI18n } from "../../i18n/i18n";
import { momentText } from "../../lib/times";
import { downloadPercent } from "./updater";
import { useFocusReturn } from "../../ui/focusReturn";

export function UpdateSheet() {
  const { updater } = useUpdates();
  const state = useStoreState(updater);
  const { t, locale } = useI18n();
  const published = momentText(state.phase === "ready" ? state.date : null, locale);
  const open = (state.phase === "ready" && state.sheet) || state.phase === "installing" || state.phase === "install-failed";
  const busy = state.phase === "installing";
  const focusBack = useFocusReturn(open);
  return (
    <Dialog.Root
      open={open}
      onOpenChange={(o) => !o && !busy && (state.phase === "install-failed" ? updater.closeFailure() : updater.openSheet(false))}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content
          className="dialog sheet"
          aria-describedby={undefined}
          onEscapeKeyDown={(e) => busy && e.preventDefault()}
          onCloseAutoFocus={focusBack}
        >
          {state.phase === "ready" && (
            <>
              <Dialog.Title>{t("update.sheet.title", { version: state.version })}</Dialog.Title>
              <p className="muted">
                {t("update.sheet.current", { current: state.currentVersion ?? t("update.sheet.thisBuild") })}
                {published ? t("update.sheet.published", { date: published }) : ""}
              </p>
              {state.notes ? <ReleaseNotes text={state.notes} /> : <p className="muted">{t("update.sheet.noNotes")}</p>}
              <div className="dialog-actions">
                <button className="button" onClick={() => updater.openSheet(false)}>
                  {t("update.sheet.notNow")}
                </button>
                <button className="button primary" onClick={() => void updater.install()}>
                  {t("update.sheet.install")}
                </button>
              </div>
            </>
          )}
          {state.phase === "installing" && (
            <>
              <Dialog.Title>{t("update.installing.title", { version: state.version })}</Dialog.Title>
              {state.notes && <ReleaseNotes text={state.notes} />}
              <InstallProgress downloaded={state.downloaded} total={state.total} installing={state.step === "installing"} />
            </>
          )}
          {state.phase === "install-failed" && (
            <>
              <Dialog.Title>{t("update.failed.title")}</Dialog.Title>
              <p className="alert-detail">{state.message}</p>
              <div className="dialog-actions">
                <button className="button" onClick={() => updater.closeFailure()}>
                  {t("update.failed.close")}
                </button>
              </div>
            </>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function InstallProgress({ downloaded, total, installing }: { downloaded: number; total: number | null; installing: boolean }) {
  const { t } = useI18n();
  if (installing) return <p role="status">{t("update.installing.restart")}</p>;
  const percent = downloadPercent(downloaded, total);
  const label = percent === null ? t("update.installing.unknown") : t("update.installing.percent", { percent });
  return (
    <div className="progress-block">
      <p role="status">{label}</p>
      <div
        className={`progress ${percent === null ? "indeterminate" : ""}`}
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
      >
        <span style={percent === null ? undefined : { width: `${percent}%` }} />
      </div>
    </div>
  );
}

// The renderer loads when notes are first shown: the shell draws this sheet, and a start should
// not wait for it.
const Markdown = lazy(() => import("../../ui/Markdown").then((m) => ({ default: m.Markdown })));

/** The release's notes, written as markdown: drawn by the same safe renderer as the assistant's answers. */
function ReleaseNotes({ text }: { text: string }) {
  return (
    <div className="notes">
      <Suspense fallback={null}>
        <Markdown text={text} />
      </Suspense>
    </div>
  );
}
