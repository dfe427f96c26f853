// Texts of the shell's navigation: the sidebar, opening places in the web application, the
// search button and the keyboard (the search palette's are in searchMessages.ts, the customize
// dialog's in customizeMessages.ts, the web places' note's in elsewhereMessages.ts).
export const en = {
  "shell.showSidebar": "Show sidebar",
  "shell.hideSidebar": "Hide sidebar",
  "shell.skipToContent": "Skip to content",
  "placeholder.openWeb": "Open Merovant in your browser",
  "view.failed": "This view couldn’t load.",
  "view.failedHint": "Reload the window to try again; your work on the platform is not affected.",
  "view.reload": "Reload",
  "elsewhere.opened": "Opened {name} in Merovant in your browser.",
  "elsewhere.openFailed": "Couldn’t open your browser. Go to {address} to continue there.",
  "sidebar.customize": "Customize sidebar…",
  "search.open": "Search",
} as const;

// This feature's keys join the page's (the page gets the texts when the features load).
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

// The other languages load when first chosen.
export const es = () => import("./messages.es").then((m) => m.es);
export const ptBR = () => import("./messages.pt-BR").then((m) => m.ptBR);
