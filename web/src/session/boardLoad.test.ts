// @vitest-environment jsdom
// The board's reads come as a module of their own, with the first refresh: a refresh asked
// before that module is here shows its parts waiting and lands once it arrives.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setTestPlatform } from "../config/services";
import { FakePlatform } from "../test/fakePlatform";
import { until } from "../test/harness";
import { endTestSessions, testSession } from "../test/session";

const gate = vi.hoisted(() => {
  let open = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open: () => open(), asked: false };
});
vi.mock("./board", async (importOriginal) => {
  gate.asked = true;
  await gate.opened;
  return importOriginal();
});

let platform: FakePlatform;
const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });

beforeAll(async () => {
  platform = await new FakePlatform().start();
  setTestPlatform(platform.origin);
});
afterAll(() => platform.stop());
afterEach(() => endTestSessions());
beforeEach(() => {
  platform.reset();
  platform.workflow("staff.get-active-pipelines", () => done({ pipelines: [{ uuid: "p1", title: "Release" }], decisions: [] }));
  for (const w of [
    "data.agents.list-sessions",
    "data.runner.list-groups",
    "data.runner.list-executions",
    "identity.membership.query-by-user",
  ])
    platform.workflow(w, () => done({}));
});

describe("the board's reads load with the first refresh", () => {
  it("a refresh asked before they are here waits with its parts pending, then lands", async () => {
    const s = testSession();
    await s.session.start();
    await until(() => gate.asked && s.session.get().board.pending.length > 0);
    expect(s.session.get().board.pending).toEqual(["Pipelines", "Sessions", "Recent sessions", "Runner groups", "Executions"]);
    expect(s.session.get().hasLoaded).toBe(false);
    // Nothing was asked of the platform's board before the reads' code came.
    expect(platform.started.filter((w) => w.type === "staff.get-active-pipelines")).toHaveLength(0);
    gate.open();
    await until(() => s.session.get().hasLoaded);
    expect(s.session.get().board).toMatchObject({ pending: [], pipelines: [{ uuid: "p1", title: "Release" }] });
  });
});
