// @vitest-environment jsdom
// The 15 s tick while signed in: the features' early work, then the board (only the decisions
// while the live stream tells the rest), then the features' later work, then the token.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setTestPlatform } from "../config/services";
import { FakePlatform } from "../test/fakePlatform";
import { flush } from "../test/setup";
import { endTestSessions, testSession, type TestSession } from "../test/session";
import { until } from "../test/harness";

let platform: FakePlatform;
const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });

beforeAll(async () => {
  platform = await new FakePlatform().start();
  setTestPlatform(platform.origin);
});
afterAll(() => platform.stop());
afterEach(() => endTestSessions());
beforeEach(() => {
  localStorage.clear();
  platform.reset();
  for (const w of [
    "staff.get-active-pipelines",
    "data.agents.list-sessions",
    "data.runner.list-groups",
    "data.runner.list-executions",
    "identity.membership.query-by-user",
    "identity.user.whoami",
  ])
    platform.workflow(w, () => done({}));
});

/** A signed-in session whose first board has loaded, with the tick's steps recorded in order. */
async function signedIn(): Promise<TestSession & { steps: string[] }> {
  const t = testSession();
  const steps: string[] = [];
  t.session.attach([{ name: "probe", tickBeforeBoard: () => steps.push("early"), tick: () => steps.push("late") }]);
  const refresh = t.session.refreshBoard.bind(t.session);
  t.session.refreshBoard = (kinds, userAsked) => {
    steps.push(`board ${kinds?.join(",") ?? "all"}`);
    return refresh(kinds, userAsked);
  };
  const token = t.session.token.bind(t.session);
  t.session.token = (force) => {
    steps.push("token");
    return token(force);
  };
  await t.session.start();
  await until(() => t.session.get().hasLoaded);
  await flush(5);
  steps.length = 0;
  return { ...t, steps };
}

const started = (type: string) => platform.started.filter((s) => s.type === type).length;

describe("the tick", () => {
  it.each([
    [false, "board pipelines,sessions,runners"],
    [true, "board pipelines"],
  ])("with the live stream connected %s: early work, %s, late work, then the token", async (connected, board) => {
    const { session, tick, steps } = await signedIn();
    session.update({ liveConnected: connected });
    const before = { pipelines: started("staff.get-active-pipelines"), sessions: started("data.agents.list-sessions") };
    tick();
    // The board's own requests read the token too; the tick's own read comes last.
    expect(steps.filter((s) => s !== "token")).toEqual(["early", board, "late"]);
    expect(steps.at(-1)).toBe("token");
    await until(() => started("staff.get-active-pipelines") === before.pipelines + 1);
    await until(() => !session.get().refreshing);
    expect(started("data.agents.list-sessions") - before.sessions).toBe(connected ? 0 : 2);
  });

  it("without an identity yet, reads the identity instead of the board", async () => {
    const { session, tick, steps } = await signedIn();
    const reads = platform.seen("GET /core/api/auth/me").length;
    session.update({ identity: null });
    tick();
    expect(steps.filter((s) => s !== "token")).toEqual(["early", "late"]);
    await until(() => platform.seen("GET /core/api/auth/me").length === reads + 1);
  });

  it("does nothing outside the signed-in phase", async () => {
    const { session, tick, steps } = await signedIn();
    session.update({ phase: "onboarding" });
    tick();
    expect(steps).toEqual([]);
  });

  it("renews the token within its last two minutes and keeps the new one", async () => {
    const { session, tick, clock } = await signedIn();
    const renewals = platform.seen("POST /signin/oauth2/token").length;
    expect(session.get().accessToken).toBe("tok");
    clock.advance(3_600_000 - 120_000 + 1);
    tick();
    await until(() => session.get().accessToken !== "tok");
    expect(platform.seen("POST /signin/oauth2/token")).toHaveLength(renewals + 1);
  });
});
