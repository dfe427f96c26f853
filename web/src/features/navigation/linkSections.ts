// The sections a link may open, apart from the links' form: the navigation opens them from its
// first view on, the links' reading comes with the rest of the features.
/** The sections a link may open. */
export const LINK_SECTIONS = [
  "overview",
  "decisions",
  "activity",
  "workflows",
  "agents",
  "coding",
  "apps",
  "runners",
  "connections",
  "organization",
  "chat",
  "quality",
] as const;
export type LinkSection = (typeof LINK_SECTIONS)[number];
