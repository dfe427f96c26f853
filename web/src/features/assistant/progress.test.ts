// What the person sees while ZAN works: progress lines and the trace of its steps.
import { describe, expect, it } from "vitest";
import type { TraceStep } from "./model";
import { addToTrace, displayName, entryProgress, readFlowMessage, transitionProgress, TRACE_LIMIT, type ReasoningEntry } from "./progress";

describe("progress lines", () => {
  it.each([
    ["zan.intent step", "Understanding…"],
    ["zan.turn understanding", "Understanding…"],
    ["zan.synthesize step", "Reasoning…"],
    ["x reasoning_turn", "Reasoning…"],
    ["zan.finalize", "Composing the answer…"],
    ["zan.turn composing", "Composing the answer…"],
    ["zan.turn waiting", null],
  ])("a transition to %s", (where, line) => {
    expect(transitionProgress(where)).toBe(line);
  });

  it("a transition message is read from its workflow type and step, in lower case", () => {
    expect(readFlowMessage({ type: "transition", workflow_type: "ZAN.Turn", target_state: "Finalize" })).toEqual({
      type: "transition",
      where: "zan.turn finalize",
    });
    expect(readFlowMessage({ type: "completed" })).toEqual({ type: "end" });
    expect(readFlowMessage({ type: "timeout" })).toEqual({ type: "end" });
    expect(readFlowMessage("junk")).toEqual({ type: "other" });
  });

  it.each<[string, ReasoningEntry, string | null]>([
    ["a thought on one line, cut at 140", { kind: "thought", text: `  Looking\n at ${"x".repeat(200)}` }, `Looking at ${"x".repeat(129)}`],
    ["a known step", { kind: "tool_start", name: "get_session_runs", args: {} }, "Checking this chat’s runs…"],
    ["a tool by its name", { kind: "tool", name: "workflow_list-failed.runs", args: null, ok: true, summary: null }, "List failed runs…"],
    ["a phase", { kind: "phase", name: "deciding" }, "Deciding…"],
    ["an empty name", { kind: "phase", name: "" }, "Working…"],
    ["a stop steer", { kind: "steer", stop: true }, "Stopping…"],
    ["an added steer", { kind: "steer", stop: false }, "Got what you added; taking it into account…"],
    ["a composition snapshot", { kind: "snapshot", snapshot: {} }, null],
  ])("%s", (_n, entry, line) => {
    expect(entryProgress(entry)).toBe(line);
  });

  it("display names", () => {
    expect(["jev", "reasoning_turn", "understanding", "composing", "start_workflow", "workflow_x", "a.b-c_d"].map(displayName)).toEqual([
      "Quick decision",
      "Thinking",
      "Understanding the request",
      "Writing the answer",
      "Running a workflow",
      "X",
      "A b c d",
    ]);
  });

  it("reasoning messages carry their entries in a list or in their own fields", () => {
    expect(readFlowMessage({ type: "reasoning", entries: [{ kind: "phase", phase: "composing" }, { kind: "nope" }] })).toEqual({
      type: "reasoning",
      entries: [{ kind: "phase", name: "composing" }],
    });
    expect(readFlowMessage({ type: "reasoning", kind: "thought", text: "hi" })).toEqual({
      type: "reasoning",
      entries: [{ kind: "thought", text: "hi" }],
    });
  });
});

describe("the trace", () => {
  it("keeps equal phases in a row once, completes a tool call with its result, and keeps the last 60 steps", () => {
    let trace: TraceStep[] = [];
    for (const e of [
      { kind: "phase", name: "deciding" },
      { kind: "phase", name: "deciding" },
      { kind: "tool_start", name: "start_workflow", args: { a: 1 } },
      { kind: "tool", name: "start_workflow", args: null, ok: false, summary: "denied" },
      { kind: "phase", name: "deciding" },
    ] as ReasoningEntry[])
      trace = addToTrace(trace, e);
    expect(trace).toEqual([
      { kind: "phase", name: "deciding" },
      { kind: "tool", name: "start_workflow", args: { a: 1 }, ok: false, summary: "denied" },
      { kind: "phase", name: "deciding" },
    ]);
    for (let i = 0; i < 70; i++) trace = addToTrace(trace, { kind: "thought", text: `t${i}` });
    expect(trace).toHaveLength(TRACE_LIMIT);
    expect(trace.at(-1)).toEqual({ kind: "thought", text: "t69" });
  });
});
