// Texts of the search palette. The palette searches what every feature holds, so it comes with
// the rest of the features (app/compose.ts), and its texts with it, in every language.
export const en = {
  "search.title": "Search",
  "search.placeholder": "Search sections, decisions, sessions, chats and apps",
  "search.recent": "Recent searches",
  "search.none": "Nothing matches “{query}”.",
  "search.ticketsFrom3": "Type three letters or more to search tickets too.",
  "search.results": "Results",
  "search.hint": "↑ ↓ to choose, Enter to open, Escape to close",
  "search.kind.section": "Section",
  "search.kind.decision": "Decision",
  "search.kind.session": "Session",
  "search.kind.chat": "Chat",
  "search.kind.conversation": "Assistant chat",
  "search.kind.app": "App",
  "search.kind.ticket": "Ticket",
  "search.opensInBrowser": "opens in your browser",
  "search.loading": "Looking for more…",
} as const;

type Texts = Record<keyof typeof en, string>;

// These keys join the page's (the page gets the texts when the rest of the features load).
declare module "../../i18n/catalogs" {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- merges the keys in
  interface Messages extends Record<keyof typeof en, string> {}
}

export const es: Texts = {
  "search.title": "Buscar",
  "search.placeholder": "Buscar secciones, decisiones, sesiones, chats y apps",
  "search.recent": "Búsquedas recientes",
  "search.none": "Nada coincide con «{query}».",
  "search.ticketsFrom3": "Escribe tres letras o más para buscar también tickets.",
  "search.results": "Resultados",
  "search.hint": "↑ ↓ para elegir, Intro para abrir, Escape para cerrar",
  "search.kind.section": "Sección",
  "search.kind.decision": "Decisión",
  "search.kind.session": "Sesión",
  "search.kind.chat": "Chat",
  "search.kind.conversation": "Chat del asistente",
  "search.kind.app": "App",
  "search.kind.ticket": "Ticket",
  "search.opensInBrowser": "se abre en tu navegador",
  "search.loading": "Buscando más…",
};

export const ptBR: Texts = {
  "search.title": "Buscar",
  "search.placeholder": "Buscar seções, decisões, sessões, chats e apps",
  "search.recent": "Buscas recentes",
  "search.none": "Nada corresponde a “{query}”.",
  "search.ticketsFrom3": "Digite três letras ou mais para buscar tickets também.",
  "search.results": "Resultados",
  "search.hint": "↑ ↓ para escolher, Enter para abrir, Esc para fechar",
  "search.kind.section": "Seção",
  "search.kind.decision": "Decisão",
  "search.kind.session": "Sessão",
  "search.kind.chat": "Chat",
  "search.kind.conversation": "Chat do assistente",
  "search.kind.app": "App",
  "search.kind.ticket": "Ticket",
  "search.opensInBrowser": "abre no seu navegador",
  "search.loading": "Procurando mais…",
};
