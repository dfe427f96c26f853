// English: the fallback catalog of the first screens' texts (the waiting frame, the messages);
// every other catalog holds the same keys. The texts they share with the shell and the features
// are in shared.ts; onboarding's come with its screen (features/signin/onboardingMessages.ts).
export const en = {
  "app.loading": "Loading Merovant Vistrel…",
  "shell.account.signOut": "Sign out",
  "toast.region": "Messages",
  "toast.dismiss": "Dismiss",
  "toast.undo": "Undo",
  "toast.undone": "Undone.",
  "toast.couldntUndo": "Couldn’t undo: {message}",
  "toast.cancelled": "Cancelled.",
} as const;

export type MessageKey = keyof typeof en;
export type Catalog = Partial<Record<MessageKey, string>>;
