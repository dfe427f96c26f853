// Texts of the shell's navigation: the sidebar and its customize dialog, places that open in
// the web application, the search button and the keyboard (the search palette's are in
// searchMessages.ts).
export const en = {
  "shell.showSidebar": "Show sidebar",
  "shell.hideSidebar": "Hide sidebar",
  "shell.skipToContent": "Skip to content",
  "placeholder.openWeb": "Open Merovant in your browser",
  "view.failed": "This view couldn’t load.",
  "view.failedHint": "Reload the window to try again; your work on the platform is not affected.",
  "view.reload": "Reload",
  "elsewhere.open": "Open {name} in Merovant",
  "elsewhere.hint": "It opens in your browser.",
  "elsewhere.close": "Close",
  "elsewhere.opened": "Opened {name} in Merovant in your browser.",
  "elsewhere.openFailed": "Couldn’t open your browser. Go to {address} to continue there.",
  "elsewhere.line.tickets": "Tickets hold the work your agents and team pick up: what is open, who has it and what it waits on.",
  "elsewhere.line.workflows": "Workflows are the automations your organization runs, with their runs and drafts.",
  "elsewhere.line.connections": "Connections are the accounts and services your workflows and agents reach.",
  "elsewhere.line.models": "Models are the AI models your organization can use and how each is set up.",
  "elsewhere.line.organization": "Organization holds your members, teams, access and settings.",
  "elsewhere.line.vault": "Vault keeps the secrets and keys your workflows and agents use.",
  "elsewhere.line.apps": "Apps are what your organization builds and publishes, with their sites and versions.",
  "elsewhere.line.media": "Media holds the files, images and recordings your organization keeps.",
  "elsewhere.line.registry": "Registry holds your organization’s images, packages and repositories.",
  "elsewhere.line.quality": "Quality holds the evaluations, experiments and test cases of your agents.",
  "elsewhere.line.billing": "Billing holds your plan, your invoices and what you have used.",
  "elsewhere.line.sovalt": "Observability shows the traces, logs and figures of what your organization runs.",
  "elsewhere.line.coding": "Coding holds your coding sessions and their repositories.",
  "sidebar.customize": "Customize sidebar…",
  "sidebar.customize.title": "Customize the sidebar",
  "sidebar.customize.line": "Choose which places the sidebar lists and in which order, for {org}.",
  "sidebar.customize.lineNoOrg": "Choose which places the sidebar lists and in which order.",
  "sidebar.customize.show": "Show {name}",
  "sidebar.customize.up": "Move {name} up",
  "sidebar.customize.down": "Move {name} down",
  "sidebar.customize.web": "Opens in your browser",
  "sidebar.customize.reset": "Reset to default",
  "sidebar.customize.save": "Save",
  "sidebar.customize.cancel": "Cancel",
  "sidebar.customize.keepOne": "Keep at least one place in the sidebar.",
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
