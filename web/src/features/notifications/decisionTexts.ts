// The notifications the first features send: new decisions on the board and the test
// notification. The others' texts are in texts.ts, which names these too; they are apart so that
// the first view does not carry the rest.
import type { Decision } from "../../session/board";
import { isFounderDecision } from "../../session/boardParts";

export interface DesktopNotification {
  id: string;
  title: string;
  body: string;
}

/** New decisions: one notification each for one to three, one summary for four or more. */
export function groupNewDecisions(decisions: Decision[]): DesktopNotification[] {
  if (decisions.length === 0) return [];
  if (decisions.length <= 3) {
    return decisions.map((d) => ({
      id: d.envelopeUuid,
      title: `${isFounderDecision(d) ? "Founder decision" : "Decision needed"} · ${d.actorName}`,
      body: d.headline,
    }));
  }
  const actors = [...new Set(decisions.map((d) => d.actorName))];
  const names = actors.slice(0, 4).join(", ") + (actors.length > 4 ? " and others" : "");
  return [{ id: "decisions-summary", title: `${decisions.length} new decisions`, body: `From ${names}` }];
}

export const TEST_NOTIFICATION: DesktopNotification = {
  id: "test",
  title: "Merovant Vistrel",
  body: "Notifications are working. New decisions will show up like this.",
};

export const TEST_SENT = "Test notification sent. If nothing appeared, allow Merovant Vistrel in System Settings → Notifications.";
export const TEST_BROWSER = "Notifications only work in the desktop app.";
export const testBlocked = (error: string) =>
  `Notifications are blocked: ${error}. Allow Merovant Vistrel in System Settings → Notifications.`;
