// The onboarding screens: the step the account is at, and a way on from each. A workspace and a
// subscription are made in the web application, so those steps open its page in the browser and
// check again (the session start runs again) when the person is back; entering the main view
// anyway stays offered where the account may already use it.
import { useState } from "react";
import { services } from "../../config/services";
import { dragRegion } from "../../native/drag";
import { openExternal } from "../../native";
import { useAppSession } from "../../services/services";
import { useI18n } from "../../i18n/i18n";
import { webPageOf } from "../navigation/elsewhere";
import * as onboardingTexts from "./onboardingMessages";

/** The screen's texts, which the page adds as the screen's module loads. */
export { onboardingTexts };

type Step = "workspace" | "subscribe" | "setup";
type Note = { kind: "checking" } | { kind: "still"; step: Step } | { kind: "opened" } | { kind: "openFailed"; address: string } | null;

/** Where each step that waits on the web application sends the person. */
const PAGES: Partial<Record<Step, () => string>> = {
  workspace: () => services.webApp,
  subscribe: () => webPageOf("billing"),
};

export function OnboardingScreen() {
  const { session, state } = useAppSession();
  const { t } = useI18n();
  const step = state.onboardingStep;
  const [note, setNote] = useState<Note>(null);
  const page = PAGES[step];
  const checking = note?.kind === "checking";

  const open = async (address: string) => {
    try {
      await openExternal(address);
      setNote({ kind: "opened" });
    } catch {
      setNote({ kind: "openFailed", address });
    }
  };
  const checkAgain = async () => {
    setNote({ kind: "checking" });
    await session.startSession().catch(() => {});
    // Still here: the account is at a step still (the same, or the next one).
    const now = session.get();
    setNote(now.phase === "onboarding" ? { kind: "still", step: now.onboardingStep } : null);
  };

  return (
    <main className="onboarding">
      <header className="onboarding-bar" {...dragRegion}>
        <span className="brand">Merovant Vistrel</span>
        <span className="muted">
          {state.onboardingAccount?.email ? t("onboarding.signedInAs", { email: state.onboardingAccount.email }) : ""}
        </span>
        <button className="button ghost" onClick={() => void session.signOut()}>
          {t("shell.account.signOut")}
        </button>
      </header>
      <section className="onboarding-body" {...dragRegion}>
        <h1>{t("onboarding.title")}</h1>
        <ol className="steps" aria-label={t("onboarding.steps")}>
          {(["workspace", "subscribe", "setup"] as const).map((s) => (
            <li key={s} aria-current={s === step ? "step" : undefined} className={s === step ? "current" : ""}>
              {t(`onboarding.stepName.${s}`)}
            </li>
          ))}
        </ol>
        <p>{t(`onboarding.step.${step}`)}</p>
        <div className="onboarding-actions">
          {page && (
            <>
              <button className="button primary" onClick={() => void open(page())} title={t("onboarding.opensInBrowser")}>
                {t(`onboarding.open.${step as "workspace" | "subscribe"}`)}
              </button>
              <button className="button" disabled={checking} onClick={() => void checkAgain()}>
                {t("onboarding.checkAgain")}
              </button>
            </>
          )}
          {step !== "workspace" && (
            <button className={page ? "button ghost" : "button primary"} disabled={checking} onClick={() => session.enterMainView()}>
              {t(`onboarding.continue.${step as "subscribe" | "setup"}`)}
            </button>
          )}
        </div>
        <p className="muted small onboarding-note" role="status">
          {note?.kind === "checking" && t("onboarding.checking")}
          {note?.kind === "still" && t(`onboarding.still.${note.step}`)}
          {note?.kind === "opened" && t("onboarding.opened")}
          {note?.kind === "openFailed" && t("onboarding.openFailed", { address: note.address })}
        </p>
      </section>
    </main>
  );
}
