import { useEffect } from "react";
import { useAppSession } from "../app/services";
import { startRoot } from "../app/start";
import { useI18n } from "../i18n/i18n";
import { CenteredSpinner } from "./Spinner";
import { OnboardingScreen } from "./Onboarding";
import { SettingsDialog } from "./Settings";
import { Shell } from "./Shell";
import { SignInScreen } from "./SignIn";
import { Toasts } from "./Toasts";
import { UpdateSheet } from "./Updates";

function PhaseView() {
  const { state } = useAppSession();
  const { t } = useI18n();
  switch (state.phase) {
    case "launching":
      return <CenteredSpinner label={t("app.loading")} />;
    case "signedOut":
      return state.chatsOnly ? <Shell /> : <SignInScreen />;
    case "signingIn":
      return <SignInScreen />;
    case "onboarding":
      return state.onboardingAccount ? <OnboardingScreen /> : <CenteredSpinner label={t("app.loading")} />;
    case "signedIn":
      return <Shell />;
  }
}

export function App() {
  const services = useAppSession();
  useEffect(() => startRoot(services), []); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <>
      <PhaseView />
      <SettingsDialog />
      <UpdateSheet />
      <Toasts />
    </>
  );
}
