// Texts of the notifications settings page.
export const en = {
  "notifications.intro":
    "Vistrel tells you on this computer when a decision waits on you, when something needs you and when a chat message is for you.",
  "notifications.test": "Send a test notification",
  "notifications.testHint": "If the test doesn’t appear, allow Merovant Vistrel in your system’s notification settings.",
} as const;

// This feature's keys join the page's (the page gets the texts when the features load).
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

// The other languages load when first chosen.
export const es = () => import("./messages.es").then((m) => m.es);
export const ptBR = () => import("./messages.pt-BR").then((m) => m.ptBR);
