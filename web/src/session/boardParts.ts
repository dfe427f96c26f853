// What the board's views, the notifications and the signed-in work know of the board without its
// reads: the refresh kinds, the parts' labels and which decisions are a founder's. The reads and
// their decoders (board.ts) come with the first refresh.
export type RefreshKind = "pipelines" | "sessions" | "runners";
export const ALL_KINDS: RefreshKind[] = ["pipelines", "sessions", "runners"];

/** The label of a failure of the whole refresh (every part failed). */
export const BOARD_PART = "Board";

export const PART_LABELS = {
  pipelines: "Pipelines",
  sessions: "Sessions",
  recent: "Recent sessions",
  groups: "Runner groups",
  executions: "Executions",
} as const;

/** The parts each refresh kind reads, by their labels. */
export const KIND_PARTS: Record<RefreshKind, string[]> = {
  pipelines: [PART_LABELS.pipelines],
  sessions: [PART_LABELS.sessions, PART_LABELS.recent],
  runners: [PART_LABELS.groups, PART_LABELS.executions],
};

const FOUNDER_CHOICES = new Set(["option_a", "option_b", "option_c", "option_d"]);

/** A founder decision: its kind names "founder", or it offers the options a to d. */
export function isFounderDecision(d: { kind: string; allowedDecisions: { decision: string }[] }): boolean {
  return d.kind.toLowerCase().includes("founder") || d.allowedDecisions.some((c) => FOUNDER_CHOICES.has(c.decision));
}
