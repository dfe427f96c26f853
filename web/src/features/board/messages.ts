// Texts of the overview and of what the board's views share (those of the views past the
// overview are in detailMessages.ts).
export const en = {
  "board.refresh": "Refresh",
  "board.refreshing": "Refreshing…",
  "board.updated": "Updated {time}",
  "board.cancel": "Cancel",
  "board.part.decisions": "the decisions waiting",
  "board.part.pipelines": "the pipelines",
  "board.part.sessions": "the agent sessions",
  "board.part.groups": "the runner groups",
  "board.openWeb": "Open in Merovant",
  "board.details": "Details",
  "board.closeDetails": "Close",
  "overview.decisions": "Decisions waiting",
  "overview.sessions": "Running sessions",
  "overview.pipelines": "Active pipelines",
  "overview.groups": "Runner groups",
  "overview.decisionsEmpty": "Nothing is waiting on you.",
  "overview.sessionsEmpty": "No agent sessions are running.",
  "overview.pipelinesEmpty": "No pipelines ran in the last 24 hours.",
  "overview.groupsEmpty": "No runner groups yet.",
  "overview.seeAll": "See all",
  "overview.loading": "Loading…",
  "overview.updating": "Updating",
  "overview.notLoadedYet": "Not loaded yet. Refresh to load it.",
  "overview.untitledSession": "Untitled session",
  "overview.untitledPipeline": "Untitled pipeline",
  "overview.unnamedGroup": "Unnamed group",
  "overview.notLoaded": "Not loaded: see the note below.",
  "overview.online": "{online} of {runners} online",
} as const;

// This feature's keys join the page's (the page gets the texts when the features load).
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

// The other languages load when first chosen.
export const es = () => import("./messages.es").then((m) => m.es);
export const ptBR = () => import("./messages.pt-BR").then((m) => m.ptBR);
