// The page's root. The first screen needs only the first services: the sign-in, onboarding, or
// a quiet frame while the session starts. The signed-in shell and the features' dialogs come
// with the features, which load once that first screen is drawn (or at once when signed in).
import { Suspense, useEffect } from "react";
import { useSession } from "../services/services";
import { useStoreState } from "../lib/store";
import { useCore } from "./services";
import { startFrame } from "./start";
import { useI18n } from "../i18n/i18n";
import { lazyView } from "../lib/lazyView";
import { Spinner } from "../ui/Spinner";
import { Toasts } from "../ui/Toasts";
import { SignInScreen } from "../features/signin/SignIn";
import { useView } from "../features/navigation/view";

export const Shell = lazyView(async () => ({ default: (await import("./Shell")).Shell }));
export const FeatureLayer = lazyView(() => import("./FeatureLayer"));
/** Onboarding follows a sign-in, by when the features are here and its module with them. */
export const Onboarding = lazyView(async () => ({ default: (await import("../features/signin/Onboarding")).OnboardingScreen }));

/** The frame while the session starts: empty, with a spinner only if the wait lasts. */
function Waiting() {
  const { t } = useI18n();
  return (
    <div className="centered waiting">
      <Spinner label={t("app.loading")} />
    </div>
  );
}

function SignedInShell() {
  const composed = useStoreState(useCore().features);
  return composed ? (
    <Suspense fallback={<Waiting />}>
      <Shell />
    </Suspense>
  ) : (
    <Waiting />
  );
}

function PhaseView() {
  const phase = useSession((s) => s.phase);
  const chatsOnly = useView((v) => v.chatsOnly);
  const onboarding = useSession((s) => s.onboardingAccount !== null);
  switch (phase) {
    case "launching":
      return <Waiting />;
    case "signedOut":
      return chatsOnly ? <SignedInShell /> : <SignInScreen />;
    case "signingIn":
      return <SignInScreen />;
    case "onboarding":
      return onboarding ? (
        <Suspense fallback={<Waiting />}>
          <Onboarding />
        </Suspense>
      ) : (
        <Waiting />
      );
    case "signedIn":
      return <SignedInShell />;
  }
}

/** Runs `fn` once the page has drawn its next frame. */
function afterPaint(fn: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(fn, 0)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

export function App() {
  const core = useCore();
  const composed = useStoreState(core.features);
  const started = useSession((s) => s.phase !== "launching");
  useEffect(() => startFrame(core), [core]);
  // The features load behind the first screen: the dialogs, the AI tools' calls and the links
  // the desktop hands over need them before anyone signs in.
  useEffect(() => {
    if (!started || composed) return;
    return afterPaint(() => void core.loadFeatures().catch((error: unknown) => console.error("features did not load:", error)));
  }, [core, started, composed]);
  // The shell's and onboarding's modules come next, so signing in does not wait for them.
  useEffect(() => {
    if (!composed) return;
    void Shell.load().catch(() => {});
    void Onboarding.load().catch(() => {});
  }, [composed]);
  return (
    <>
      <PhaseView />
      {composed && (
        <Suspense fallback={null}>
          <FeatureLayer />
        </Suspense>
      )}
      <Toasts />
    </>
  );
}
