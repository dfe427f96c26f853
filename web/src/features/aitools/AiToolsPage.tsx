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

/** Runs the set-up steps again; finishing them, or leaving them for later, comes back here. */
function OnboardingSection() {
  const { session, settings, openSettings } = useAiTools();
  const { t } = useI18n();
  const openOnboarding = () => {
    const s = session.get();
    settings.set({ open: false, page: "ai-tools" });
    if (!s.identity) return;
    session.update({
      phase: "onboarding",
      onboardingStep: "setup",
      onboardingAccount: { userUuid: s.identity.userUuid, email: s.identity.email, name: s.identity.name },
    });
    const stop = session.phaseChanged.on((phase) => {
      if (phase === "onboarding") return;
      stop();
      if (phase === "signedIn") openSettings("ai-tools");
    });
  };
  return (
    <section className={styles.block} aria-labelledby="aitools-onboarding">
      <h3 id="aitools-onboarding">{t("aitools.onboarding.title")}</h3>
      <p className="muted">{t("aitools.onboarding.line")}</p>
      <div>
        <button className="button small" onClick={openOnboarding}>
          {t("aitools.onboarding.open")}
        </button>
      </div>
    </section>
  );
}

function ConnectSection() {
  const { session, openSettings } = useAiTools();
  const { t } = useI18n();
  const email = useSelector(session, (s) => s.identity?.email ?? "");
  return (
    <section className={styles.block} aria-labelledby="aitools-connect">
      <h3 id="aitools-connect">{t("aitools.connect.title")}</h3>
      <p className="muted">{t("aitools.connect.line", { who: email || t("ask.you") })}</p>
      <p className="muted">
        {t("aitools.connect.means")} {t("aitools.connect.separate")}{" "}
        <button className="link" onClick={() => openSettings("computer-use")}>
          {t("aitools.connect.computerUse")}
        </button>
      </p>
      <ToolList />
    </section>
  );
}

/** The platform's own MCP address, whose settings live in the web application. */
function HostedSection() {
  const { settings, navigation } = useAiTools();
  const { t } = useI18n();
  const openInWeb = () => {
    settings.set({ open: false, page: "ai-tools" });
    navigation.openInWeb("organization");
  };
  return (
    <section className={styles.block} aria-labelledby="aitools-hosted">
      <h3 id="aitools-hosted">{t("aitools.hosted.title")}</h3>
      <p className="muted">{t("aitools.hosted.line", { address: services.remoteMcp })}</p>
      <div>
        <button className="link" onClick={openInWeb}>
          {t("aitools.hosted.link")}
        </button>
      </div>
    </section>
  );
}

export function AiToolsPage() {
  const { t } = useI18n();
  if (!isDesktopApp()) {
    return (
      <>
        <p>{t("aitools.browser")}</p>
        <DesktopOnlyPanel feature="ai-tools" />
      </>
    );
  }
  return (
    <div className={styles.page}>
      <OnboardingSection />
      <ConnectSection />
      <AllowedTools />
      <HostedSection />
    </div>
  );
}

export default AiToolsPage;
