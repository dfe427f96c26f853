// @vitest-environment jsdom
// ZAN's answers against the fake platform: scripted multi-step turns with their flow stream,
// the failures a person reads, someone else's turn in the way, the deadline, one turn at a time,
// and stopping.
import { beforeEach, describe, expect, it } from "vitest";
import { startLanguage } from "../../i18n/i18n";
import type { ManualClock } from "../../lib/clock";
import type { FakePlatform, WorkflowStep } from "../../test/fakePlatform";
import { answerTurn, type FakeZan } from "../../test/fakeZan";
import type { TurnState } from "./turns";
import { TurnFailed } from "./turns";
import { drive, harness, settle, until, fakePlatformPerTest } from "../../test/harness";

const fake = fakePlatformPerTest();
let platform: FakePlatform;
let zan: FakeZan;
beforeEach(() => {
  ({ platform, zan } = fake);
  zan.add({ conversation_uuid: "c1" });
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
});

async function turns(): Promise<{ turns: TurnState; clock: ManualClock; h: ReturnType<typeof harness> }> {
  const h = harness({ withAttention: false });
  await h.start();
  return { turns: h.assistant.get().chat!.turns, clock: h.clock, h };
}

const running: WorkflowStep = { is_terminal: false };
const failed = (reason: string): WorkflowStep => ({ is_terminal: true, terminal_status: "failed", state_data: { failure_reason: reason } });
const sends = () => platform.started.filter((s) => s.type === "chat.conversation.send-message");

/** Fails the test with the turn's text when it fails. */
const failureOf = (p: Promise<unknown>) =>
  p.then(
    () => null,
    (e) => (e instanceof TurnFailed ? e.message : `unexpected: ${e}`),
  );

describe("a turn", () => {
  it("follows the flow stream while polling the state every 2 s, then answers with the message", async () => {
    const { turns: t, clock } = await turns();
    zan.turns.push({
      steps: [
        running,
        running,
        running,
        {
          is_terminal: true,
          terminal_status: "success",
          state_data: {
            return_payload: {
              assistant_message: "All **green**.",
              assistant_message_uuid: "a1",
              model: "m1",
              provider: "p",
              input_tokens: 3,
              output_tokens: 4,
              zan_workflow_uuid: "zw1",
            },
          },
        },
      ],
      flow: [
        { type: "transition", workflow_type: "zan.turn", step: "intent" },
        { type: "reasoning", entries: [{ kind: "thought", text: "Let me   look\nat the runs" }] },
        { type: "reasoning", entries: [{ kind: "tool_call_start", name: "start_workflow", arguments: { w: "x" } }] },
        { type: "reasoning", entries: [{ kind: "tool", name: "start_workflow", ok: true, summary: "3 runs" }] },
        { type: "transition", workflow_type: "zan.turn", target_state: "finalize" },
      ],
    });
    const lines: string[] = [];
    t.subscribe(() => {
      const p = t.activity("c1").progress;
      if (p && p !== lines.at(-1)) lines.push(p);
    });
    const answer = t.send("c1", { text: "How are the runs?" });
    // The stream's messages arrive before the first poll.
    await until(() => lines.includes("Composing the answer…"));
    const message = await drive(clock, answer, 500);
    expect(lines).toEqual(["Thinking…", "Understanding…", "Let me look at the runs", "Running a workflow…", "Composing the answer…"]);
    expect(message).toMatchObject({
      id: "a1",
      role: "assistant",
      content: "All **green**.",
      metadata: {
        model: "m1",
        provider: "p",
        tokens: { input: 3, output: 4, total: 7 },
        workflowId: "zw1",
        trace: [
          { kind: "thought", text: "Let me   look\nat the runs" },
          { kind: "tool", name: "start_workflow", args: { w: "x" }, ok: true, summary: "3 runs" },
        ],
      },
    });
    expect(sends()[0].data).toMatchObject({
      conversation_uuid: "c1",
      user_message: "How are the runs?",
      proactive: true,
      user_uuid: "11111111-1111-1111-1111-111111111111",
    });
    expect(sends()[0].data).not.toHaveProperty("deep_reasoning");
    // Polled three times, 2 s apart.
    expect(platform.requests.filter((r) => r.method === "GET" && r.path === `/wf/api/workflows/${sends()[0].id}`)).toHaveLength(3);
    // The progress clears at once; the screen is told to look 1.5 s later.
    expect(t.activity("c1")).toMatchObject({ progress: null, trace: [], running: false });
    const looked: string[] = [];
    t.look.on((id) => looked.push(id));
    clock.advance(1_499);
    expect(looked).toEqual([]);
    clock.advance(1);
    expect(looked).toEqual(["c1"]);
  });

  it.each<[string, WorkflowStep, string]>([
    ["cancelled", { is_terminal: true, terminal_status: "cancelled" }, "The assistant’s run was cancelled before it answered."],
    ["timed out", { is_terminal: true, terminal_status: "TIMED_OUT" }, "The assistant’s run timed out before it answered."],
    ["ended otherwise", { is_terminal: true, terminal_status: "paused" }, "The assistant’s run ended (paused) before it answered."],
    ["failed with a reason", failed("model overloaded"), "model overloaded"],
    ["failed without a reason", { is_terminal: true, terminal_status: "failed", state_data: {} }, "the assistant could not answer"],
    [
      "asked of someone else",
      failed("confirmation_mismatch"),
      "That approval was asked of someone else, so it wasn’t run. The assistant asks you again in a new card.",
    ],
    ["not shared any more", failed("conversation not_authorized for user"), "This conversation isn’t shared with you."],
    [
      "without an answer",
      { is_terminal: true, terminal_status: "success", state_data: { return_payload: {} } },
      "The assistant finished without writing an answer. If it posted something, it will show up in this chat shortly.",
    ],
    ["without a run id", { is_terminal: false, workflow_id: null }, "no run id returned"],
  ])("a run %s fails with the text for it", async (_n, last, text) => {
    const { turns: t, clock } = await turns();
    zan.turns.push({ steps: [running, last] });
    if (last.workflow_id === null) zan.turns.splice(0, 1, { steps: [last] });
    expect(await drive(clock, failureOf(t.send("c1", { text: "hi" })))).toBe(text);
  });

  it("a message the platform refuses says what the person can do, not the platform's text, and is not sent", async () => {
    const { turns: t, clock } = await turns();
    platform.workflow("chat.conversation.send-message", () => ({
      reply: true as const,
      status: 403,
      json: { message: "forbidden: chat.conversation.send-message" },
    }));
    const failure = await drive(
      clock,
      t.send("c1", { text: "hi" }).then(
        () => null,
        (e: unknown) => e,
      ),
    );
    expect(failure).toBeInstanceOf(TurnFailed);
    expect(failure).toMatchObject({
      message:
        "Couldn’t send your message: your account may no longer have access to this organization. Sign in again or ask one of its admins.",
      sent: false,
    });
  });

  it("an answer of the wait-and-persist step, or of the state itself, is read too; 'succeeded' is a success", async () => {
    const { turns: t } = await turns();
    zan.turns.push({
      steps: [{ is_terminal: true, terminal_status: "completed", state_data: { wait_and_persist_assistant: { assistant_message: "A" } } }],
    });
    zan.turns.push({ steps: [{ is_terminal: true, state_data: { assistant_message: "B", assistant_message_id: "b1" } }] });
    zan.turns.push({ steps: [{ is_terminal: true, terminal_status: "SUCCEEDED", state_data: { assistant_message: "C" } }] });
    const a = await t.send("c1", { text: "1" });
    const b = await t.send("c1", { text: "2" });
    const c = await t.send("c1", { text: "3" });
    expect([a.content, b.content, b.id, c.content]).toEqual(["A", "B", "b1", "C"]);
    expect(a.id).toMatch(/[0-9a-f-]{36}/);
  });

  it("another turn in the way: retried every 4 s, showing whose question holds it", async () => {
    const { turns: t, clock } = await turns();
    zan.conversations.get("c1")!.c.active_turn = { workflow_id: "other", user_uuid: "u2", name: "Bo" };
    zan.turns.push({ steps: [failed("turn_in_progress")] }, { steps: [failed("turn in progress")] }, answerTurn("Done", "a9"));
    const answer = t.send("c1", { text: "mine" });
    await until(() => t.activity("c1").progress === "Bo's question is being answered; yours sends when it lands.");
    const t0 = clock.now();
    await drive(clock, answer, 500);
    expect(sends()).toHaveLength(3);
    expect(clock.now() - t0).toBeGreaterThanOrEqual(2 * 4000);
  });

  it("asks for the run's state 2,000 ms after the start and after each answer; another turn in the way starts it again 4,000 ms later", async () => {
    const { turns: t, clock } = await turns();
    zan.conversations.get("c1")!.c.active_turn = null;
    zan.turns.push({ steps: [running, running, failed("turn_in_progress")] }, answerTurn("Done", "a9"));
    const answer = t.send("c1", { text: "mine" });
    await until(() => sends().length === 1);
    const polls = () => platform.requests.filter((r) => r.method === "GET" && r.path === `/wf/api/workflows/${sends()[0].id}`).length;
    /** Once the answers in flight landed: the clock to just before `ms`, where `happened` has not, then onto `ms`, where it does. */
    const after = async (ms: number, happened: () => boolean) => {
      await settle();
      clock.advance(ms - 1);
      await settle();
      expect(happened()).toBe(false);
      clock.advance(1);
      await until(happened);
    };
    await after(2_000, () => polls() === 1);
    await after(2_000, () => t.activity("c1").progress === "Someone's question is being answered; yours sends when it lands.");
    await after(4_000, () => sends().length === 2);
    expect((await drive(clock, answer, 500)).content).toBe("Done");
  });

  it("another turn in the way past the 15 minutes: fails with whose question holds it", async () => {
    const { turns: t, clock } = await turns();
    zan.conversations.get("c1")!.c.active_turn = null;
    for (let i = 0; i < 400; i++) zan.turns.push({ steps: [failed("turn_in_progress")] });
    expect(await drive(clock, failureOf(t.send("c1", { text: "mine" })), 60_000)).toBe(
      "Someone's question is being answered; yours sends when it lands.",
    );
  });

  it("a run that never ends fails after 15 minutes", async () => {
    const { turns: t, clock } = await turns();
    zan.turns.push({ steps: [running, running] });
    const t0 = clock.now();
    expect(await drive(clock, failureOf(t.send("c1", { text: "hi" })), 30_000)).toBe("the assistant took too long to answer");
    expect(clock.now() - t0).toBeGreaterThan(900_000);
  });

  it("a coding conversation is not proactive; deep reasoning and inputs are sent when asked", async () => {
    const { turns: t } = await turns();
    await t.send("c1", { text: "x", coding: true, deepReasoning: true, providedInputs: { repo: "r" } });
    expect(sends()[0].data).toMatchObject({ proactive: false, deep_reasoning: true, provided_inputs: { repo: "r" } });
  });
});

describe("one turn at a time", () => {
  it("a second message waits for the first answer, then is sent", async () => {
    const { turns: t, clock } = await turns();
    zan.turns.push({ steps: [running, running, answerTurn("first", "a1").steps[0]] });
    const started: string[] = [];
    const first = t.send("c1", { text: "one" }, () => started.push("one"));
    const second = t.send("c1", { text: "two" }, () => started.push("two"));
    await settle();
    expect(t.activity("c1").waiting).toBe(1);
    expect(started).toEqual(["one"]);
    expect(sends()).toHaveLength(1);
    expect((await drive(clock, first, 500)).content).toBe("first");
    expect((await drive(clock, second, 500)).content).toBe("Echo: two");
    expect(started).toEqual(["one", "two"]);
    expect(sends().map((s) => s.data.user_message)).toEqual(["one", "two"]);
  });
});

describe("stop", () => {
  it("with the stop steer queued, the run stops on its own", async () => {
    zan.available.add("chat.conversation.steer");
    const { turns: t, clock } = await turns();
    zan.turns.push({ steps: [running, running, { is_terminal: true, terminal_status: "cancelled" }] });
    const answer = failureOf(t.send("c1", { text: "long" }));
    await until(() => sends().length === 1);
    expect(await t.stop("c1")).toBe("stopping");
    expect(t.activity("c1").progress).toBe("Stopping…");
    expect(await drive(clock, answer, 500)).toBe("The assistant’s run was cancelled before it answered.");
  });

  it("without steering, every turn of the conversation is given up; one not yet sent says so", async () => {
    const { turns: t, clock } = await turns();
    zan.turns.push({ steps: [running, running] });
    const first = t.send("c1", { text: "long" }).catch((e) => e);
    const second = t.send("c1", { text: "next" }).catch((e) => e);
    await until(() => sends().length === 1);
    expect(await t.stop("c1")).toBe("stopped");
    clock.advance(2_000);
    const [a, b] = await Promise.all([first, second]);
    expect([a.message, a.sent]).toEqual(["Stopped. The assistant may still finish; its answer will show up in this chat.", true]);
    expect([b.message, b.sent]).toEqual(["Stopped. The assistant may still finish; its answer will show up in this chat.", false]);
    expect(sends()).toHaveLength(1);
    expect(t.isRunning("c1")).toBe(false);
  });
});
