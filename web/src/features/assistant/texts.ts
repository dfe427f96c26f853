// The texts the assistant client shows or sends: progress lines, the failures of a turn and the
// messages an action card sends. The client, its screens and its tests all read them from here.
import { collapseSpace, cutText } from "../../lib/text";
import type { PendingAction } from "./model";

export const THINKING = "Thinking…";
export const WAITING_PREVIOUS = "Waiting for the previous answer…";
export const STOPPING = "Stopping…";
export const STEER_ADDED = "Got what you added; taking it into account…";
export const UNDERSTANDING = "Understanding…";
export const REASONING = "Reasoning…";
export const COMPOSING = "Composing the answer…";

export const NO_USER_ID = "your account has no user id";
export const NO_CONVERSATION = "no conversation returned";
export const NO_CONVERSATION_ID = "no conversation id returned";
export const NO_RUN_ID = "no run id returned";
export const TOO_LONG = "the assistant took too long to answer";
export const COULD_NOT_ANSWER = "the assistant could not answer";
export const STOPPED = "Stopped. The assistant may still finish; its answer will show up in this chat.";
export const NO_ANSWER = "The assistant finished without writing an answer. If it posted something, it will show up in this chat shortly.";
export const CONFIRMATION_MISMATCH =
  "That approval was asked of someone else, so it wasn’t run. The assistant asks you again in a new card.";
export const NOT_SHARED = "This conversation isn’t shared with you.";

/** Someone else's turn holds the conversation. */
export const busyWith = (name: string | null) => `${name || "Someone"}'s question is being answered; yours sends when it lands.`;
/** Another person's running turn, followed as remote progress. */
export const remoteTurn = (name: string) => `${name}'s question is being answered…`;

/** The failure text for a run that ended with a status other than success. */
export function endedText(status: string): string {
  switch (status) {
    case "cancelled":
    case "canceled":
      return "The assistant’s run was cancelled before it answered.";
    case "terminated":
      return "The assistant’s run was terminated before it answered.";
    case "timed_out":
    case "timeout":
      return "The assistant’s run timed out before it answered.";
    case "aborted":
      return "The assistant’s run was stopped before it answered.";
    default:
      return `The assistant’s run ended (${status}) before it answered.`;
  }
}

const SUCCESS = new Set(["", "success", "completed", "succeeded"]);
export const isSuccessStatus = (status: string | null) => SUCCESS.has((status ?? "").toLowerCase());

export const isTurnInProgress = (reason: string) => /turn[_ ]in[_ ]progress/i.test(reason);
export const isConfirmationMismatch = (reason: string) => /confirm\w*[_ ]?mismatch/i.test(reason);
export const isNotShared = (reason: string) => /conversation[\s\S]*(not[_ ]found|not[_ ]authori[sz]ed|unauthori[sz]ed)/i.test(reason);

/** The action an action card names, as its Yes and No messages quote it. */
function actionPhrase(action: Pick<PendingAction, "workflowType" | "input">): string {
  if (!action.workflowType) return "that action";
  const input = Object.keys(action.input).length > 0 ? ` with these exact parameters: ${JSON.stringify(action.input)}` : "";
  return `\`${action.workflowType}\`${input}`;
}

/** What "Yes" on an action card sends. */
export const confirmText = (action: Pick<PendingAction, "workflowType" | "input">) =>
  `Yes — approved. Run ${actionPhrase(action)} now (confirm=true).`;
/** What "No" on an action card sends. */
export const refuseText = (action: Pick<PendingAction, "workflowType" | "input">) => `No — cancel ${actionPhrase(action)}; don't run it.`;

/** A conversation's default title: its first text on one line, at most 60 characters. */
export const titleFromText = (text: string) => cutText(collapseSpace(text), 60);
