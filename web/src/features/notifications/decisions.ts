// Announcing the decisions of a board refresh: the first features' notifications. The other
// announcements are in announcers.ts (they come with the features that make them).
import { errorText } from "../../native";
import type { Decision } from "../../session/board";
import { groupNewDecisions, type DesktopNotification } from "./decisionTexts";
import type { DecisionTracker } from "./tracker";

export type Notify = (n: DesktopNotification) => Promise<void>;

/** Sends and, when it fails, notes it in the console (these notifications report nothing else). */
export const notifyLogged = (notify: Notify) => (n: DesktopNotification) =>
  // Stryker disable next-line ArrowFunction,StringLiteral: a log line
  notify(n).catch((error) => console.warn("notification failed:", errorText(error)));

/** Announces the decisions of a refresh that read them: the new ones the person can decide. */
export function announceDecisions(tracker: DecisionTracker, decisions: Decision[], notify: Notify): void {
  const fresh = tracker.takeNew(decisions, (d) => d.envelopeUuid).filter((d) => d.canDecide);
  for (const n of groupNewDecisions(fresh)) void notifyLogged(notify)(n);
}
