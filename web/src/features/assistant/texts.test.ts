import { describe, expect, it } from "vitest";
import { confirmText, endedText, isConfirmationMismatch, isNotShared, isTurnInProgress, refuseText } from "./texts";

describe("what an action card sends", () => {
  it.each([
    [
      "a workflow with input",
      { workflowType: "runner.restart", input: { group: "g1", force: true } },
      'Yes — approved. Run `runner.restart` with these exact parameters: {"group":"g1","force":true} now (confirm=true).',
      'No — cancel `runner.restart` with these exact parameters: {"group":"g1","force":true}; don\'t run it.',
    ],
    [
      "a workflow without input",
      { workflowType: "runner.restart", input: {} },
      "Yes — approved. Run `runner.restart` now (confirm=true).",
      "No — cancel `runner.restart`; don't run it.",
    ],
    [
      "no workflow type",
      { workflowType: null, input: { a: 1 } },
      "Yes — approved. Run that action now (confirm=true).",
      "No — cancel that action; don't run it.",
    ],
  ])("%s", (_n, action, yes, no) => {
    expect(confirmText(action)).toBe(yes);
    expect(refuseText(action)).toBe(no);
  });
});

describe("turn failures", () => {
  it.each([
    ["cancelled", "The assistant’s run was cancelled before it answered."],
    ["canceled", "The assistant’s run was cancelled before it answered."],
    ["terminated", "The assistant’s run was terminated before it answered."],
    ["timed_out", "The assistant’s run timed out before it answered."],
    ["timeout", "The assistant’s run timed out before it answered."],
    ["aborted", "The assistant’s run was stopped before it answered."],
    ["paused", "The assistant’s run ended (paused) before it answered."],
  ])("a run that ended %s", (status, text) => {
    expect(endedText(status)).toBe(text);
  });

  it.each([
    ["turn_in_progress: wait", isTurnInProgress, true],
    ["a turn in progress", isTurnInProgress, true],
    ["turn progress", isTurnInProgress, false],
    ["confirmation_mismatch", isConfirmationMismatch, true],
    ["Confirmation mismatch for user", isConfirmationMismatch, true],
    ["conversation not found", isNotShared, true],
    ["conversation 12 not_authorized", isNotShared, true],
    ["user not found", isNotShared, false],
  ])("%s", (reason, test, yes) => {
    expect(test(reason)).toBe(yes);
  });
});
