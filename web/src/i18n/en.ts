// English: the fallback catalog of the first screens' texts (the waiting frame, onboarding, the
// messages); every other catalog holds the same keys. The texts they share with the shell and
// the features are in shared.ts.
export const en = {
  "app.loading": "Loading Merovant Vistrel…",
  "shell.account.signOut": "Sign out",
  "onboarding.title": "Finish setting up your account",
  "onboarding.step.workspace": "Your account has no workspace yet. Create one in Merovant, then come back and check again.",
  "onboarding.step.subscribe":
    "Your workspace needs an active subscription before you can use the desktop app. Subscribe in Merovant, then come back and check again.",
  "onboarding.step.setup": "Your workspace is ready. A few setup checks are still open.",
  "onboarding.steps": "Setup steps",
  "onboarding.stepName.workspace": "Workspace",
  "onboarding.stepName.subscribe": "Subscription",
  "onboarding.stepName.setup": "Setup",
  "onboarding.open.workspace": "Create a workspace in Merovant",
  "onboarding.open.subscribe": "Subscribe in Merovant",
  "onboarding.opensInBrowser": "Opens in your browser",
  "onboarding.opened": "Opened Merovant in your browser. When you’re done there, choose Check again.",
  "onboarding.openFailed": "Couldn’t open your browser. Go to {address}, then choose Check again.",
  "onboarding.checkAgain": "Check again",
  "onboarding.checking": "Checking your account…",
  "onboarding.still.workspace": "Your account still has no workspace.",
  "onboarding.still.subscribe": "Your workspace has no active subscription yet.",
  "onboarding.still.setup": "Your workspace is ready; a few setup checks are still open.",
  "onboarding.continue.subscribe": "Open Vistrel without a subscription",
  "onboarding.continue.setup": "Continue to Vistrel",
  "onboarding.signedInAs": "Signed in as {email}",
  "toast.region": "Messages",
  "toast.dismiss": "Dismiss",
  "toast.undo": "Undo",
  "toast.undone": "Undone.",
  "toast.couldntUndo": "Couldn’t undo: {message}",
  "toast.cancelled": "Cancelled.",
} as const;

export type MessageKey = keyof typeof en;
export type Catalog = Partial<Record<MessageKey, string>>;
