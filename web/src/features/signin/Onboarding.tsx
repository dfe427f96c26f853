import { dragRegion } from "../../native/drag";
import { useAppSession } from "../../services/services";
import { useI18n } from "../../i18n/i18n";

export function OnboardingScreen() {
  const { session, state } = useAppSession();
  const { t } = useI18n();
  const step = state.onboardingStep;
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
        {step !== "workspace" && (
          <button className="button primary" onClick={() => session.enterMainView()}>
            {t("onboarding.continue")}
          </button>
        )}
      </section>
    </main>
  );
}
