// The texts the shell and several features share: sections and modes, the account's button, the
// failures' advice. What comes with its own module is apart: the account menu
// (app/accountMenuMessages.ts), the updates' banner
// (features/updates/bannerMessages.ts), the update sheet and About (sheetMessages.ts), the
// settings (features/settings/settingsMessages.ts). The first screens show none of these, so
// they come with the first features (app/composeFirst.ts); the other languages' when first
// chosen.
export const en = {
  "shell.nav": "Sections",
  "shell.back": "Back to {label}",
  "shell.account": "Account",
  "shell.account.appChats": "App chats",
  "shell.account.notSignedIn": "Not signed in to Vistrel",
  "shell.account.settings": "Settings…",
  "section.overview": "Overview",
  "section.decisions": "Decisions",
  "section.activity": "Activity",
  "section.tickets": "Tickets",
  "section.workflows": "Workflows",
  "section.coding": "Coding",
  "section.runners": "This computer",
  "section.connections": "Connections",
  "section.models": "Models",
  "section.organization": "Organization",
  "section.vault": "Vault",
  "section.registry": "Registry",
  "section.apps": "Apps",
  "section.agents": "Agents",
  "section.quality": "Quality",
  "section.chat": "Chat",
  "section.plim": "App chats",
  "mode.vistrel": "Vistrel",
  "mode.tickets": "Tickets",
  "mode.staff": "Agents",
  "mode.apps": "Apps",
  "mode.media": "Media",
  "mode.runners": "This computer",
  "mode.registry": "Registry",
  "mode.quality": "Quality",
  "mode.billing": "Billing",
  "mode.sovalt": "Observability",
  "organization.session": "Session",
  "organization.session.line": "Ends your session in this app.",
  "organization.session.signOut": "Sign out",
  "link.opens": "Opens {url} in your browser",
  "organization.moveFailed": "Couldn’t move this window to {name}: {reason}",
  "account.readFailed": "Couldn’t read your account: {reason}",
  "failure.offline": "Merovant can't be reached from this computer. Check the internet connection, then retry.",
  "failure.access": "your account may no longer have access to this organization. Sign in again or ask one of its admins.",
  "failure.server": "Merovant had a problem on its side. Retry in a few minutes.",
} as const;

// These keys join the page's (the page gets the texts when the features load).
declare module "./catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

// The other languages load when first chosen.
export const es = () => import("./shared.es").then((m) => m.es);
export const ptBR = () => import("./shared.pt-BR").then((m) => m.ptBR);
