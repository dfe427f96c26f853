// Settings → AI tools: connect the AI tools on this computer to this app (with a preview of
// the change to their configuration file), and the tools the person allowed, with revoking.
import { useAiTools } from "./context";
import { services } from "../../config/services";
import { useI18n } from "../../i18n/i18n";
import { isDesktopApp } from "../../native";
import { useSelector } from "../../lib/store";
import { DesktopOnlyPanel } from "../../ui/DesktopOnly";
import styles from "./aitools.module.css";
import { AllowedTools } from "./AllowedTools";
import { ToolList } from "./ToolList";

export function AiToolsPage() {
  const { session, settings, openSettings, navigation } = useAiTools();
  const { t } = useI18n();
  const email = useSelector(session, (s) => s.identity?.email ?? "");
  if (!isDesktopApp()) {
    return (
      <>
        <p>{t("aitools.browser")}</p>
        <DesktopOnlyPanel feature="ai-tools" />
      </>
    );
  }
  const closeSettings = () => settings.set({ open: false, page: "ai-tools" });
  const openOnboarding = () => {
    const s = session.get();
    closeSettings();
    if (!s.identity) return;
    session.update({
      phase: "onboarding", onboardingStep: "setup",
      onboardingAccount: { userUuid: s.identity.userUuid, email: s.identity.email, name: s.identity.name },
    });
    // Finishing, or leaving it for later, brings the person back to this page.
    const stop = session.phaseChanged.on((phase) => {
      if (phase === "onboarding") return;
      stop();
      if (phase === "signedIn") openSettings("ai-tools");
    });
  };
  return (
    <div className={styles.page}>
      <section className={styles.block} aria-labelledby="aitools-onboarding">
        <h3 id="aitools-onboarding">{t("aitools.onboarding.title")}</h3>
        <p className="muted">{t("aitools.onboarding.line")}</p>
        <div><button className="button small" onClick={openOnboarding}>{t("aitools.onboarding.open")}</button></div>
      </section>
      <section className={styles.block} aria-labelledby="aitools-connect">
        <h3 id="aitools-connect">{t("aitools.connect.title")}</h3>
        <p className="muted">{t("aitools.connect.line", { who: email || t("ask.you") })}</p>
        <p className="muted">
          {t("aitools.connect.means")} {t("aitools.connect.separate")}{" "}
          <button className="link" onClick={() => openSettings("computer-use")}>{t("aitools.connect.computerUse")}</button>
        </p>
        <ToolList />
      </section>
      <AllowedTools />
      <section className={styles.block} aria-labelledby="aitools-hosted">
        <h3 id="aitools-hosted">{t("aitools.hosted.title")}</h3>
        <p className="muted">{t("aitools.hosted.line", { address: services.remoteMcp })}</p>
        <div>
          <button className="link" onClick={() => { closeSettings(); navigation.openInWeb("organization"); }}>{t("aitools.hosted.link")}</button>
        </div>
      </section>
    </div>
  );
}

export default AiToolsPage;
