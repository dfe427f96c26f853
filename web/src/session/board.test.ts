// @vitest-environment jsdom
// The board's refresh as the window lives it: each part lands on its own, a slow part holds back
// only itself, Cancel stops the waiting, and a failure of every part is one failure of the board.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setTestPlatform } from "../config/services";
import { FakePlatform } from "../test/fakePlatform";
import { flush } from "../test/setup";
import { endTestSessions, testSession } from "../test/session";
import type { AppSession } from "./appSession";
import { until } from "../test/harness";

let platform: FakePlatform;
const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });
const down = { reply: true, status: 502, json: { message: "Bad Gateway" } } as const;

/** The runner groups' answer waits until the test lets it go, while `holdGroups` is set. */
let holdGroups: boolean;
let releaseGroups: () => void;
let failing: Set<string>;

beforeAll(async () => {
  platform = await new FakePlatform().start();
  setTestPlatform(platform.origin);
});
afterAll(() => platform.stop());
afterEach(() => endTestSessions());

beforeEach(() => {
  localStorage.clear();
  platform.reset();
  holdGroups = false;
  releaseGroups = () => {};
  failing = new Set();
  const answer = (type: string, data: Record<string, unknown>) =>
    platform.workflow(type, async () => {
      if (type === "data.runner.list-groups" && holdGroups) await new Promise<void>((release) => (releaseGroups = release));
      return failing.has(type) ? down : done(data);
    });
  answer("staff.get-active-pipelines", { pipelines: [{ uuid: "p1", title: "Release" }], decisions: [] });
  answer("data.agents.list-sessions", { sessions: [{ uuid: "s1", title: "Nightly sync", status: "running" }] });
  answer("data.runner.list-groups", { groups: [{ uuid: "g1", name: "Linux pool", runner_count: 2, online_count: 1 }] });
  answer("data.runner.list-executions", { executions: [] });
  for (const w of ["identity.membership.query-by-user", "identity.user.whoami"]) platform.workflow(w, () => done({}));
});

const board = (s: AppSession) => s.get().board;

describe("the board's refresh", () => {
  it("shows each part as it lands, and a failed one at once, while a slow part is still awaited", async () => {
    holdGroups = true;
    failing.add("data.agents.list-sessions");
    const { session } = testSession();
    await session.start();
    await until(() => board(session).pending.length === 1 && "Recent sessions" in board(session).errors);
    expect(board(session).pending).toEqual(["Runner groups"]);
    expect(board(session).loaded).toEqual(expect.arrayContaining(["Pipelines", "Executions"]));
    expect(board(session).failureKinds).toMatchObject({ Sessions: "server", "Recent sessions": "server" });
    expect(session.get()).toMatchObject({ refreshing: true, hasLoaded: false });
    releaseGroups();
    await until(() => !session.get().refreshing);
    expect(board(session)).toMatchObject({ pending: [], groups: [{ name: "Linux pool" }] });
    expect(session.get().hasLoaded).toBe(true);
  });

  it("Cancel stops waiting: what landed stays, the slow part keeps what it showed, its late answer is dropped", async () => {
    holdGroups = true;
    const { session } = testSession();
    await session.start();
    await until(() => board(session).pipelines.length === 1 && board(session).pending.length === 1);
    session.cancelRefresh();
    await until(() => !session.get().refreshing);
    expect(session.get().hasLoaded).toBe(true);
    expect(board(session)).toMatchObject({ pending: [], groups: [], errors: {} });
    expect(board(session).loaded).not.toContain("Runner groups");
    expect(board(session).sessions.map((s) => s.uuid)).toEqual(["s1"]);
    releaseGroups();
    await flush(20);
    expect(board(session).groups).toEqual([]);
    holdGroups = false;
    await session.refreshBoard(undefined, true);
    expect(board(session).groups.map((g) => g.name)).toEqual(["Linux pool"]);
    expect(board(session).loaded).toContain("Runner groups");
  });

  it("when every part fails the board stays as it was with one failure, which the next answer ends", async () => {
    const { session, clock } = testSession();
    await session.start();
    await until(() => session.get().hasLoaded);
    const before = board(session);
    const first = clock.now();
    clock.advance(60_000);
    ["staff.get-active-pipelines", "data.agents.list-sessions", "data.runner.list-groups", "data.runner.list-executions"].forEach((w) =>
      failing.add(w),
    );
    await session.refreshBoard();
    expect(board(session).errors).toEqual({ Board: "Bad Gateway" });
    expect(board(session).failureKinds).toEqual({ Board: "server" });
    expect(board(session)).toMatchObject({ pending: [], pipelines: before.pipelines, groups: before.groups, sessions: before.sessions });
    // What the board shows is as old as the last answers, which its failures say.
    expect(board(session).loadedAt).toEqual({
      Pipelines: first,
      Sessions: first,
      "Recent sessions": first,
      "Runner groups": first,
      Executions: first,
    });
    failing.delete("data.runner.list-groups");
    await session.refreshBoard();
    expect(board(session).loadedAt).toMatchObject({ Pipelines: first, "Runner groups": first + 60_000 });
    expect(board(session).errors).not.toHaveProperty("Board");
    expect(Object.keys(board(session).errors).sort()).toEqual(["Executions", "Pipelines", "Recent sessions", "Sessions"]);
  });
});
