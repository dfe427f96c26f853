// The page's root. The first screen needs only the first services: the sign-in, onboarding, or
// a quiet frame while the session starts. The signed-in shell comes with the first features (a
// signed-in start loads them at once); the rest of the features, with their dialogs, once the
// first view is drawn (ViewHost), or when something of theirs is asked for first. Signed out, in
// a browser nothing more loads until a sign-in; in the app the rest loads when the sign-in screen
// is drawn and the page idle, for the AI tools' calls and the links the desktop hands over.
import { Suspense, useEffect, useState } from "react";
import { useSession } from "../services/services";
import { useStoreState } from "../lib/store";
import { whenIdle } from "../lib/idle";
import { isDesktopApp } from "../native";
import { useCore } from "./services";
import { startFeatures, startFrame } from "./start";
import { useI18n } from "../i18n/i18n";
import { addTexts } from "../i18n/catalogs";
import { lazyView } from "../lib/lazyView";
import { Spinner } from "../ui/Spinner";
import { SignInScreen } from "../features/signin/SignIn";
import { useView } from "../features/navigation/view";
import { ToastList } from "./toastList";

export const Shell = lazyView(async () => ({ default: (await import("./Shell")).Shell }));
export const FeatureLayer = lazyView(() => import("./FeatureLayer"));
/**
 * Onboarding follows a sign-in, by when the features are here and its module with them; its
 * texts come with it, in every language.
 */
export const Onboarding = lazyView(async () => {
  const screen = await import("../features/signin/Onboarding");
  addTexts(screen.onboardingTexts);
  return { default: screen.OnboardingScreen };
});

/** The toasts, drawn from the first one on. */
export function ToastsOnceAny() {
  const { toasts } = useCore();
  const any = useStoreState(toasts).length > 0;
  const [drawn, setDrawn] = useState(false);
  if (any && !drawn) setDrawn(true);
  return (
    drawn && (
      <Suspense fallback={null}>
        <ToastList />
      </Suspense>
    )
  );
}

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

const logFailure = (error: unknown) => console.error("features did not load:", error);

export function App() {
  const core = useCore();
  const first = useStoreState(core.features);
  const composed = useStoreState(core.everything);
  const signedOut = useSession((s) => s.phase === "signedOut");
  useEffect(() => startFrame(core), [core]);
  // The first features' root steps (the keys, the update timer) from when they are here.
  useEffect(() => (first ? startFeatures(first.rootSteps) : undefined), [first]);
  // In the app, the AI tools' calls and the desktop's links need the features signed out too.
  useEffect(() => {
    if (!signedOut || composed || !isDesktopApp()) return;
    return whenIdle(() => void core.loadEverything().catch(logFailure));
  }, [core, signedOut, composed]);
  // Once the first features are here (with the shell's module), onboarding's comes next, so
  // entering onboarding does not wait for it.
  useEffect(() => {
    if (first) void Onboarding.load().catch(() => {});
  }, [first]);
  return (
    <>
      <PhaseView />
      {composed && (
        <Suspense fallback={null}>
          <FeatureLayer />
        </Suspense>
      )}
      <ToastsOnceAny />
    </>
  );
}
