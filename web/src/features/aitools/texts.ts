// The texts AI tools read in their answers and the notifications they cause. AI tools read
// them as they stand, so they are not translated.
import type { DesktopNotification } from "../notifications/texts";

export const SIGNED_OUT = "Merovant Vistrel is signed out. Open it, sign in, and try again.";
export const ACCOUNT_CHANGED = "The account in Merovant Vistrel changed. Try again.";
export const failed = (message: string) => `Merovant Vistrel failed: ${message}`;
export const PAGE_GONE = failed("the window was reloaded or closed before it answered. Try again.");

export const notAllowed = (who: string, display: string) =>
  `${who} didn’t allow ${display} to use Merovant. They can allow it the next time it asks.`;
export const orgGone = (display: string, org: string, account: string) =>
  `${display} was allowed for ${org}, which ${account} can’t use any more. Revoke it in Merovant Vistrel (Settings → AI tools); the next call asks again.`;
export const orgNotNow = (display: string, org: string) =>
  `${display} was allowed for ${org}, which this account can’t use now. Revoke it in Settings → AI tools; the next call asks again.`;
export const cannotAct = (org: string, message: string) => `Couldn’t act in ${org}: ${message}`;
export const couldntDo = (message: string) => `Merovant couldn’t do that: ${message}`;
export const unknownTool = (name: string) => `Unknown tool ${name}.`;

export const askNotification = (key: string, display: string, who: string, org: string): DesktopNotification => ({
  id: `aitools:${key}`,
  title: `${display} wants to use Merovant`,
  body: `As ${who} in ${org}. Allow or deny it in Merovant Vistrel.`,
});

// Tool errors.
export const needsId = (argument: string) => `${argument} is required (an id from another tool).`;
export const BAD_STATUS = "status must be all, running, success or failed.";
export const NO_APPS = "Couldn’t read the organization’s apps.";
export const NO_QUERY = "query is required.";
export const BAD_TARGET =
  "kind must be decision, session, chat, app or section, with a plain id (for a section: overview, decisions, activity, workflows, agents, coding, apps, runners, connections, organization or chat).";
export const otherOrganization = (org: string, link: string) =>
  `Merovant Vistrel is working in another organization right now; this tool acts in ${org}. Ask the person to switch the app to it, or open the link ${link} after switching.`;
export const NOT_WAITING =
  "That decision isn’t waiting (it was answered or withdrawn, or it isn’t in this organization). Use list_waiting_decisions.";

// Notes in answers.
export const WHOAMI_NOTE = "Every call acts in this organization, as this person, through the Merovant Vistrel app.";
export const GONE_NOTE = "Not waiting any more: it was answered or withdrawn, or it isn’t in this organization.";
export const APPROVAL_NOTE =
  "The person answers in Merovant Vistrel; no tool can approve or deny. Call get_decision later to see whether it is still waiting.";

export const approvalNotification = (
  id: string,
  display: string,
  headline: string,
  message: string,
  otherOrg: string | null,
): DesktopNotification => ({
  id,
  title: `${display} asks you to decide`,
  body: headline + (message ? `\n“${message}”` : "") + (otherOrg !== null ? `\n(in ${otherOrg})` : ""),
});

// Computer use.
export const CU_SIGNED_OUT = "Sign in to Merovant Vistrel to use this computer.";
export const CU_OFF = "Computer use is off. Turn it on in Settings → Computer use.";
export const CU_NO_GRANT = "This tool isn't allowed to use Merovant. Allow it in Settings → AI tools.";
export const CU_TOOL_OFF = "This tool isn't allowed to use this computer. Turn it on for the tool in Settings → Computer use.";
export const CU_SCREEN =
  "Merovant Vistrel doesn't have Screen Recording permission. Allow it in System Settings, from Settings → Computer use.";
export const CU_ACCESSIBILITY =
  "Merovant Vistrel doesn't have Accessibility permission. Allow it in System Settings, from Settings → Computer use.";
export const CU_PLATFORM = "Computer use on this computer is not available yet.";
export const CU_BAD_INPUT = "That action isn't available.";
