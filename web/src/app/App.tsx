import { useEffect } from "react";
import { useSession } from "../services/services";
import { useApp } from "./services";
import { startRoot } from "./start";
import { useI18n } from "../i18n/i18n";
import { CenteredSpinner } from "../ui/Spinner";
import { Toasts } from "../ui/Toasts";
import { OnboardingScreen } from "../features/signin/Onboarding";
import { SignInScreen } from "../features/signin/SignIn";
import { SettingsDialog } from "../features/settings/Settings";
import { ChatSheets } from "../features/chats/ui/ChatSheets";
import { UpdateSheet } from "../features/updates/Updates";
import { AskDialog } from "../features/aitools/AskDialog";
import { Shell } from "./Shell";

function PhaseView() {
  const phase = useSession((s) => s.phase);
  const chatsOnly = useSession((s) => s.chatsOnly);
  const onboarding = useSession((s) => s.onboardingAccount !== null);
  const { t } = useI18n();
  switch (phase) {
    case "launching":
      return <CenteredSpinner label={t("app.loading")} />;
    case "signedOut":
      return chatsOnly ? <Shell /> : <SignInScreen />;
    case "signingIn":
      return <SignInScreen />;
    case "onboarding":
      return onboarding ? <OnboardingScreen /> : <CenteredSpinner label={t("app.loading")} />;
    case "signedIn":
      return <Shell />;
  }
}

export function App() {
  const services = useApp();
  useEffect(() => startRoot(services), [services]);
  return (
    <>
      <PhaseView />
      <SettingsDialog />
      <ChatSheets />
      <UpdateSheet />
      <AskDialog />
      <Toasts />
    </>
  );
}
