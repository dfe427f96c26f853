// @vitest-environment jsdom
// AI-tool calls as the page judges and answers them, against the fake native side and a fake
// platform that answers per organization.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setTestPlatform } from "../../config/services";
import { clearCachedData } from "../../lib/cachedData";
import { FakePlatform } from "../../test/fakePlatform";
import { asBrowser, flush } from "../../test/setup";
import { endTestSessions } from "../../test/session";
import { callerId } from "./computerUse";
import { allowFirst, decision, done, harness, HOME, OTHER, scopeOf, scriptPlatform, until, type Harness } from "./test/harness";

let platform: FakePlatform;
let h: Harness;
const KEY = "claude-code|/home/ada/.local/share/tool/versions/*/bin/tool";
const decisions: Record<string, unknown[]> = {};

beforeAll(async () => {
  platform = await new FakePlatform().start();
  setTestPlatform(platform.origin);
});
afterAll(() => platform.stop());
beforeEach(() => {
  localStorage.clear();
  for (const k of Object.keys(decisions)) delete decisions[k];
  scriptPlatform(platform, decisions);
});
afterEach(() => {
  h?.stop();
  h?.aitools.dispose();
  endTestSessions();
  asBrowser();
});

const json = (r: { text: string }) => JSON.parse(r.text);

describe("asking the person", () => {
  it("two calls of a new tool at once show one dialog; one Allow answers both and stores one grant", async () => {
    h = await harness();
    const first = h.emit("whoami");
    const second = h.emit("whoami");
    const request = await h.asked();
    await flush();
    expect(h.aitools.asks.get().queue).toHaveLength(1);
    expect(request).toMatchObject({
      key: KEY,
      client: "claude-code",
      program: "/home/ada/.local/share/tool/versions/*/bin/tool",
      email: "ada@example.com",
      orgName: HOME.name,
    });
    expect(h.notified).toEqual([
      {
        id: `aitools:${KEY}`,
        title: "Claude Code wants to use Merovant",
        body: `As ada@example.com in ${HOME.name}. Allow or deny it in Merovant Vistrel.`,
      },
    ]);
    expect(h.bridge.callsOf("show_window")).toHaveLength(1);
    h.aitools.asks.answer(request.id, "allowed");
    for (const id of [first, second]) expect((await h.answer(id)).isError).toBe(false);
    expect(h.aitools.grants.get()).toHaveLength(1);
    expect(h.aitools.grants.get()[0]).toMatchObject({
      key: KEY,
      client: "claude-code",
      userUuid: platform.identity.user.uuid,
      orgUuid: HOME.uuid,
      orgName: HOME.name,
      email: "ada@example.com",
    });
    // Allowed: the next call is answered without asking.
    expect((await h.call("whoami")).isError).toBe(false);
    expect(h.notified).toHaveLength(1);
  });

  it("a denial is answered at once for 120 s, until a grant is revoked, then it asks again", async () => {
    h = await harness();
    const id = h.emit("whoami");
    h.aitools.asks.answer((await h.asked()).id, "denied");
    const denied = `ada@example.com didn’t allow Claude Code to use Merovant. They can allow it the next time it asks.`;
    expect(await h.answer(id)).toMatchObject({ text: denied, isError: true });
    expect(await h.call("whoami")).toMatchObject({ text: denied });
    h.clock.advance(120_000 - 1);
    expect(await h.call("whoami")).toMatchObject({ text: denied });
    expect(h.notified).toHaveLength(1);
    h.clock.advance(1);
    h.emit("whoami");
    await h.asked();
    expect(h.notified).toHaveLength(2);
  });

  it("a revoked grant forgets every denial", async () => {
    h = await harness();
    await allowFirst(h);
    const other = h.emit("whoami", {}, { name: "cursor" });
    h.aitools.asks.answer((await h.asked()).id, "denied");
    await h.answer(other);
    h.aitools.revoke(h.aitools.grants.get()[0]);
    h.emit("whoami", {}, { name: "cursor" });
    expect((await h.asked()).key).toBe("cursor|/home/ada/.local/share/tool/versions/*/bin/tool");
  });

  it("silence for 240 s denies; asks of other tools queue behind the first", async () => {
    h = await harness();
    const first = h.emit("whoami");
    await h.asked();
    h.clock.advance(1_000);
    h.emit("whoami", {}, { name: "codex" });
    await until(() => h.aitools.asks.get().queue.length === 2);
    h.clock.advance(240_000 - 1_001);
    expect(h.results).toHaveLength(0);
    h.clock.advance(1);
    expect((await h.answer(first)).text).toContain("didn’t allow Claude Code");
    expect(h.aitools.asks.get().queue.map((r) => r.client)).toEqual(["codex"]);
  });

  it("a caller whose program is unknown is asked every time and never stored", async () => {
    h = await harness();
    for (let i = 0; i < 2; i++) {
      const id = h.emit("whoami", {}, { program: null });
      const request = await h.asked();
      expect(request).toMatchObject({ key: "claude-code|", program: null });
      h.aitools.asks.answer(request.id, "allowed");
      expect((await h.answer(id)).isError).toBe(false);
    }
    expect(h.aitools.grants.get()).toEqual([]);
  });

  it("a person who changes while the tool asks stores no grant", async () => {
    h = await harness();
    const id = h.emit("whoami");
    const request = await h.asked();
    const identity = h.session.get().identity!;
    h.session.update({ identity: { ...identity, userUuid: "22222222-2222-2222-2222-222222222222", email: "bo@example.com" } });
    h.aitools.asks.answer(request.id, "allowed");
    expect(await h.answer(id)).toMatchObject({ text: "The account in Merovant Vistrel changed. Try again.", isError: true });
    expect(h.aitools.grants.get()).toEqual([]);
  });

  it("an account without an e-mail or an organization name is named in other words", async () => {
    h = await harness();
    const identity = h.session.get().identity!;
    h.session.update({ identity: { ...identity, email: "", organizationName: "" } });
    const id = h.emit("whoami");
    h.aitools.asks.answer((await h.asked()).id, "denied");
    expect(h.notified.at(-1)?.body).toBe("As you in your organization. Allow or deny it in Merovant Vistrel.");
    expect((await h.answer(id)).text).toBe("The person didn’t allow Claude Code to use Merovant. They can allow it the next time it asks.");
  });

  it("signing out while a tool asks denies it", async () => {
    h = await harness();
    const id = h.emit("whoami");
    await h.asked();
    await h.session.signOut();
    expect((await h.answer(id)).text).toBe(
      "ada@example.com didn’t allow Claude Code to use Merovant. They can allow it the next time it asks.",
    );
    expect(h.aitools.asks.get().queue).toEqual([]);
  });
});

describe("who may act where", () => {
  it.each([
    ["whoami", "Merovant Vistrel is signed out. Open it, sign in, and try again."],
    ["computer_screenshot", "Sign in to Merovant Vistrel to use this computer."],
  ])("%s while the sign-in does not settle waits 15 s, then answers signed out", async (tool, text) => {
    h = await harness({ start: false });
    const id = h.emit(tool);
    // Checked every 100 ms, 150 times: nothing is answered before 15 s.
    for (let i = 0; i < 149; i++) {
      await flush(1);
      h.clock.advance(100);
    }
    await flush(5);
    expect(h.results).toEqual([]);
    h.clock.advance(100);
    expect(await h.answer(id)).toMatchObject({ text, isError: true });
  });

  it("an account the platform names no person for is signed out for the tools", async () => {
    h = await harness();
    await allowFirst(h);
    const identity = h.session.get().identity!;
    h.session.update({ identity: { ...identity, userUuid: "" } });
    expect(await h.call("whoami")).toMatchObject({
      text: "Merovant Vistrel is signed out. Open it, sign in, and try again.",
      isError: true,
    });
    expect(h.aitools.asks.get().queue).toEqual([]);
  });

  it("a grant keeps acting in its organization after the window switches; open_in_app then refuses items, not sections", async () => {
    decisions[HOME.uuid] = [decision("d-home")];
    decisions[OTHER.uuid] = [decision("d-other", OTHER.uuid)];
    h = await harness();
    await allowFirst(h);
    await until(() => h.session.get().orgSwitching === "available");
    expect(await h.session.switchOrganization(OTHER)).toBe(true);
    const listed = json(await h.call("list_waiting_decisions"));
    expect(listed.decisions.map((d: { id: string }) => d.id)).toEqual(["d-home"]);
    const scopes = platform
      .seen("POST /wf/api/workflows/start")
      .filter((r) => JSON.parse(r.body).workflow_type === "staff.get-active-pipelines")
      .map(scopeOf);
    expect(scopes.at(-1)).toBe(HOME.uuid);
    expect(await h.call("open_in_app", { kind: "decision", id: "d-home" })).toMatchObject({
      isError: true,
      text: `Merovant Vistrel is working in another organization right now; this tool acts in ${HOME.name}. Ask the person to switch the app to it, or open the link merovant-vistrel://open/decision/d-home after switching.`,
    });
    expect(json(await h.call("open_in_app", { kind: "section", id: "Activity" }))).toEqual({
      opened: true,
      kind: "section",
      id: "activity",
    });
    expect(h.view.get().section).toBe("activity");
  });

  it("a grant stored with its organization in another form acts in it without asking, and stays as stored", async () => {
    decisions[OTHER.uuid] = [decision("d-other", OTHER.uuid)];
    const stored = {
      key: KEY,
      client: "claude-code",
      program: "/home/ada/.local/share/tool/versions/*/bin/tool",
      userUuid: platform.identity.user.uuid,
      orgUuid: "BBBBBBBB-0000-0000-0000-000000000002",
      orgName: "Babbage & Co",
      grantedAt: "2026-01-01T00:00:00.000Z",
    };
    localStorage.setItem("aitools.grants", JSON.stringify([stored]));
    h = await harness();
    const listed = await h.call("list_waiting_decisions");
    expect(h.aitools.asks.get().queue).toEqual([]);
    expect(json(listed).decisions.map((d: { id: string }) => d.id)).toEqual(["d-other"]);
    h.aitools.grants.save();
    expect(JSON.parse(localStorage.getItem("aitools.grants")!)).toStrictEqual([{ ...stored, lastUsedAt: expect.any(String) }]);
  });

  it("a grant for an organization the account left is refused", async () => {
    h = await harness();
    await allowFirst(h);
    h.session.update({ organizations: [OTHER] });
    expect((await h.call("whoami")).text).toBe(
      `Claude Code was allowed for ${HOME.name}, which ada@example.com can’t use any more. Revoke it in Merovant Vistrel (Settings → AI tools); the next call asks again.`,
    );
  });

  it("an organization list that cannot be read refuses nothing, and is read once for calls at once", async () => {
    h = await harness();
    await allowFirst(h);
    // The list the session read at the start is in before the calls empty it.
    await until(() => h.session.get().orgSwitching === "available");
    // The session's own read is held: the calls wait for it and are answered once it failed.
    let fail: (() => void) | null = null;
    platform.workflow("identity.membership.query-by-user", async () => {
      await new Promise<void>((r) => (fail = r));
      return { reply: true, status: 503, json: { message: "down" } };
    });
    const reads = () =>
      platform.seen("POST /wf/api/workflows/start").filter((r) => JSON.parse(r.body).workflow_type === "identity.membership.query-by-user");
    const before = reads().length;
    h.session.update({ organizations: [] });
    const ids = [h.emit("whoami"), h.emit("whoami")];
    await until(() => fail !== null, "the organizations read");
    await flush(10);
    expect(h.results.filter((r) => ids.includes(r.id))).toEqual([]);
    fail!();
    const answers = await Promise.all(ids.map((id) => h.answer(id)));
    expect(answers.map((a) => a.isError)).toEqual([false, false]);
    expect(reads()).toHaveLength(before + 1);
    // The failed read is not kept: the next call reads the list again.
    platform.workflow("identity.membership.query-by-user", () => ({ reply: true, status: 503, json: { message: "down" } }));
    expect((await h.call("whoami")).isError).toBe(false);
    expect(reads()).toHaveLength(before + 2);
  });

  it("person B is never served by person A's grant: B is asked, and A's grant stays A's", async () => {
    h = await harness();
    await allowFirst(h);
    const a = h.session.get().identity!;
    const B = "22222222-2222-2222-2222-222222222222";
    h.session.update({ identity: { ...a, userUuid: B, email: "bo@example.com" } });
    const id = h.emit("whoami");
    const request = await h.asked();
    expect(request).toMatchObject({ key: KEY, email: "bo@example.com" });
    h.aitools.asks.answer(request.id, "denied");
    expect(await h.answer(id)).toMatchObject({
      text: "bo@example.com didn’t allow Claude Code to use Merovant. They can allow it the next time it asks.",
      isError: true,
    });
    expect(h.aitools.grants.get().map((g) => g.userUuid)).toEqual([a.userUuid]);
    // Back to A: served by A's grant without asking.
    h.session.update({ identity: a });
    expect((await h.call("whoami")).isError).toBe(false);
    expect(h.aitools.asks.get().queue).toEqual([]);
  });

  it.each([
    ["the account switches", "The account in Merovant Vistrel changed. Try again."],
    ["the person signs out", "Merovant Vistrel is signed out. Open it, sign in, and try again."],
    [
      "the account switches away and back",
      `Claude Code was allowed for ${HOME.name}, which this account can’t use now. Revoke it in Settings → AI tools; the next call asks again.`,
    ],
  ])("a platform tool's call in flight when %s ends with it", async (what, text) => {
    let hold = false;
    let held: (() => void) | null = null;
    platform.workflow("staff.get-active-pipelines", async () => {
      if (hold) await new Promise<void>((r) => ((hold = false), (held = r)));
      return done({ pipelines: [], decisions: [decision("d-home")] });
    });
    h = await harness();
    await allowFirst(h);
    hold = true;
    const id = h.emit("list_waiting_decisions");
    await until(() => held !== null, "the tool's request");
    const a = h.session.get().identity!;
    if (what === "the person signs out") await h.session.signOut();
    else h.session.update({ identity: { ...a, userUuid: "22222222-2222-2222-2222-222222222222" } });
    if (what === "the account switches away and back") h.session.update({ identity: a });
    held!();
    expect(await h.answer(id)).toMatchObject({ text, isError: true });
  });

  it.each([
    ["another organization", { organization: OTHER }],
    ["another person", { user: { uuid: "22222222-2222-2222-2222-222222222222", name: "Bo", email: "bo@example.com" } }],
  ])("a grant whose scope the platform answers with %s is refused until the platform honours it again", async (_n, answer) => {
    h = await harness();
    await allowFirst(h);
    platform.route("GET /core/api/auth/me", (req) => ({
      json: { ...platform.identity, organization: scopeOf(req) === OTHER.uuid ? OTHER : HOME, ...answer },
    }));
    h.aitools.calls.forgetClients();
    const refused = `Claude Code was allowed for ${HOME.name}, which this account can’t use now. Revoke it in Settings → AI tools; the next call asks again.`;
    expect(await h.call("whoami")).toMatchObject({ text: refused, isError: true });
    expect(await h.call("whoami")).toMatchObject({ text: refused, isError: true });
    scriptPlatform(platform, decisions);
    expect((await h.call("whoami")).isError).toBe(false);
  });

  it.each([
    [503, { message: "down" }, `Couldn’t act in ${HOME.name}: down`],
    [401, {}, "Merovant Vistrel is signed out. Open it, sign in, and try again."],
  ])("an account the platform answers %s for is refused, and read again at the next call", async (status, body, text) => {
    h = await harness();
    await allowFirst(h);
    platform.route("GET /core/api/auth/me", (req) =>
      req.headers["x-merovant-organization"] ? { status, json: body } : { json: platform.identity },
    );
    h.aitools.calls.forgetClients();
    expect(await h.call("whoami")).toMatchObject({ text, isError: true });
    scriptPlatform(platform, decisions);
    expect((await h.call("whoami")).isError).toBe(false);
  });

  it("a grant kept without its organization's name is refused in other words", async () => {
    h = await harness();
    await allowFirst(h);
    const stored = h.aitools.grants.get()[0];
    h.aitools.grants.put({ ...stored, orgName: null });
    h.aitools.calls.forgetClients();
    platform.route("GET /core/api/auth/me", (req) =>
      req.headers["x-merovant-organization"] ? { status: 503, json: { message: "down" } } : { json: platform.identity },
    );
    expect((await h.call("whoami")).text).toBe("Couldn’t act in the allowed organization: down");
    platform.route("GET /core/api/auth/me", () => ({ json: { ...platform.identity, organization: OTHER } }));
    expect((await h.call("whoami")).text).toBe(
      "Claude Code was allowed for an organization, which this account can’t use now. Revoke it in Settings → AI tools; the next call asks again.",
    );
    h.session.update({ organizations: [OTHER], identity: { ...h.session.get().identity!, email: "" } });
    expect((await h.call("whoami")).text).toBe(
      "Claude Code was allowed for an organization, which this account can’t use any more. Revoke it in Merovant Vistrel (Settings → AI tools); the next call asks again.",
    );
  });
  it("one tool whose scope no longer fits leaves another tool's call in flight alone", async () => {
    let hold = false;
    let held: (() => void) | null = null;
    platform.workflow("staff.get-active-pipelines", async (_d, req) => {
      if (hold && scopeOf(req) === HOME.uuid) await new Promise<void>((r) => (held = r));
      return done({ pipelines: [], decisions: [decision("d-home")] });
    });
    h = await harness();
    await allowFirst(h);
    hold = true;
    const user = platform.identity.user.uuid;
    h.aitools.grants.put({
      key: "cursor|/home/ada/.local/share/tool/versions/*/bin/tool",
      client: "cursor",
      program: "/home/ada/.local/share/tool/versions/*/bin/tool",
      userUuid: user,
      orgUuid: OTHER.uuid,
      org: OTHER.id,
      orgName: OTHER.name,
      grantedAt: "2026-01-01T00:00:00.000Z",
    });
    // The platform no longer honours the second tool's organization: it answers with the first.
    platform.route("GET /core/api/auth/me", () => ({ json: { ...platform.identity, organization: HOME } }));
    const first = h.emit("list_waiting_decisions");
    await until(() => held !== null, "the first tool's request");
    expect((await h.call("whoami", {}, { name: "cursor" })).text).toBe(
      `Cursor was allowed for ${OTHER.name}, which this account can’t use now. Revoke it in Settings → AI tools; the next call asks again.`,
    );
    held!();
    const answer = await h.answer(first);
    expect(answer.isError).toBe(false);
    expect(json(answer).decisions.map((d: { id: string }) => d.id)).toEqual(["d-home"]);
  });
});

describe("the platform tools", () => {
  it("whoami tells the person, the organization, the tool and its computer use", async () => {
    h = await harness();
    const answer = json(await allowFirst(h));
    expect(answer).toEqual({
      user: { email: "ada@example.com", name: "Ada Lovelace" },
      organization: { id: HOME.uuid, name: HOME.name },
      client: "Claude Code",
      allowed_at: h.aitools.grants.get()[0].grantedAt,
      note: "Every call acts in this organization, as this person, through the Merovant Vistrel app.",
      computer_use: { enabled: false, allowed: false },
    });
    expect(h.aitools.grants.get()[0].lastUsedAt).toBeDefined();
    // The account is read once for the grant's organization, and every request carries the person's token.
    const scoped = () => platform.seen("GET /core/api/auth/me").filter((r) => r.headers["x-merovant-organization"]);
    const reads = scoped().length;
    await h.call("list_waiting_decisions");
    expect(scoped()).toHaveLength(reads);
    const bearer = `Bearer ${await h.session.token()}`;
    expect(scoped().at(-1)?.headers.authorization).toBe(bearer);
    expect(platform.seen("POST /wf/api/workflows/start").at(-1)?.headers.authorization).toBe(bearer);
  });

  it("a platform that fails a tool's request tells the tool why", async () => {
    h = await harness();
    await allowFirst(h);
    platform.workflow("staff.get-active-pipelines", () => ({ reply: true, status: 503, json: { message: "down" } }));
    expect(await h.call("list_waiting_decisions")).toMatchObject({ text: "Merovant couldn’t do that: down", isError: true });
  });

  it.each([
    [0, 1],
    [3.9, 3],
    [500, 50],
    ["x", 20],
    [undefined, 20],
  ])("list_waiting_decisions with limit %s lists at most %s", async (limit, most) => {
    decisions[HOME.uuid] = Array.from({ length: 60 }, (_, i) => decision(`d${i}`));
    h = await harness();
    await allowFirst(h);
    const answer = json(await h.call("list_waiting_decisions", { limit }));
    expect(answer.total).toBe(60);
    expect(answer.decisions).toHaveLength(most);
  });

  it("list_waiting_decisions keeps the person's own unless asked for the others", async () => {
    decisions[HOME.uuid] = [decision("mine"), decision("theirs", HOME.uuid, { can_decide: false })];
    h = await harness();
    await allowFirst(h);
    expect(json(await h.call("list_waiting_decisions")).decisions).toEqual([
      {
        id: "mine",
        kind: "approval",
        severity: "normal",
        headline: "Approve mine",
        from: `Agent of ${HOME.name}`,
        waiting_since: "2026-01-02T03:04:05Z",
        addressed_to_you: true,
        choices: ["Approve", "deny"],
      },
    ]);
    expect(json(await h.call("list_waiting_decisions", { include_others: true })).total).toBe(2);
  });

  it.each<[string, Record<string, unknown>, unknown]>([
    [
      "a waiting decision",
      { decision_id: "D1D1D1D1-0000" },
      expect.objectContaining({
        id: "d1d1d1d10000",
        waiting: true,
        detail: "Why",
        recommended_action: null,
        facts: [{ label: "Cost", value: "3" }],
        links: ["https://x.example/a"],
        what_each_choice_does: [
          { choice: "Approve", does: "Ships it" },
          { choice: "deny", does: null },
        ],
        session_id: null,
        open_in_app: "merovant-vistrel://open/decision/d1d1d1d10000",
      }),
    ],
    [
      "one no longer waiting",
      { decision_id: "gone" },
      { id: "gone", waiting: false, note: "Not waiting any more: it was answered or withdrawn, or it isn’t in this organization." },
    ],
  ])("get_decision: %s", async (_n, args, expected) => {
    decisions[HOME.uuid] = [decision("d1d1d1d10000")];
    h = await harness();
    await allowFirst(h);
    expect(json(await h.call("get_decision", args))).toEqual(expected);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["get_decision", { decision_id: "-x" }, "decision_id is required (an id from another tool)."],
    ["get_run", {}, "run_id is required (an id from another tool)."],
    ["request_approval", { decision_id: "a b" }, "decision_id is required (an id from another tool)."],
    ["list_recent_runs", { status: "done" }, "status must be all, running, success or failed."],
    ["search", { query: "   " }, "query is required."],
    [
      "open_in_app",
      { kind: "section", id: "billing" },
      "kind must be decision, session, chat, app or section, with a plain id (for a section: overview, decisions, activity, workflows, agents, coding, apps, runners, connections, organization or chat).",
    ],
    [
      "request_approval",
      { decision_id: "nope" },
      "That decision isn’t waiting (it was answered or withdrawn, or it isn’t in this organization). Use list_waiting_decisions.",
    ],
    ["delete_everything", {}, "Unknown tool delete_everything."],
  ])("%s %j is a tool error", async (tool, args, text) => {
    h = await harness();
    await allowFirst(h);
    expect(await h.call(tool, args)).toMatchObject({ text, isError: true });
  });

  it("list_recent_runs asks for the filtered runs and answers them newest first", async () => {
    let asked: Record<string, unknown> = {};
    platform.workflow("audit.workflow-run.query", (d) => {
      asked = d;
      return done({
        runs: [
          {
            workflow_uuid: "r1",
            workflow_type: "virtual.a",
            state_name: "done",
            is_terminal: true,
            terminal_status: "failed",
            created_at_iso: "2026-01-01T00:00:00Z",
          },
          { workflow_id: 7, created_at: "2026-03-01T00:00:00Z", triggered_by: "api" },
        ],
      });
    });
    h = await harness();
    await allowFirst(h);
    const answer = json(
      await h.call("list_recent_runs", { status: "failed", since_hours: 1000, workflow_type_prefix: " virtual. ", limit: 2.5 }),
    );
    expect(asked).toEqual({
      organization_uuid: HOME.uuid,
      since: new Date(h.clock.now() - 168 * 3_600_000).toISOString(),
      limit: 2,
      offset: 0,
      workflow_type_prefixes: ["virtual."],
      terminal_status: "failed",
    });
    expect(answer.runs).toEqual([
      { id: "7", workflow_type: null, state: null, finished: null, result: null, started_at: "2026-03-01T00:00:00Z", triggered_by: "api" },
      {
        id: "r1",
        workflow_type: "virtual.a",
        state: "done",
        finished: true,
        result: "failed",
        started_at: "2026-01-01T00:00:00Z",
        triggered_by: null,
      },
    ]);
    await h.call("list_recent_runs", { status: "running" });
    expect(asked).toMatchObject({ is_terminal: false, limit: 20 });
    expect(asked).not.toHaveProperty("terminal_status");
  });

  it("get_run reads the run's state with its output redacted and shortened", async () => {
    platform.route("GET /wf/api/workflows/run-1", () => ({
      json: {
        workflow_id: "run-1",
        workflow_type: "virtual.sync",
        state_name: "done",
        is_terminal: true,
        terminal_status: "success",
        state_data: {
          Api_Key: "abc",
          credentials: { user: "u", port: 5432, list: ["p"] },
          note: "x".repeat(600),
          items: Array.from({ length: 30 }, (_, i) => i),
        },
      },
    }));
    h = await harness();
    await allowFirst(h);
    expect(json(await h.call("get_run", { run_id: "run-1" }))).toEqual({
      id: "run-1",
      workflow_type: "virtual.sync",
      state: "done",
      finished: true,
      result: "success",
      output: {
        Api_Key: "[redacted]",
        credentials: { user: "[redacted]", port: 5432, list: ["[redacted]"] },
        note: `${"x".repeat(500)}… (100 more characters)`,
        items: [...Array.from({ length: 25 }, (_, i) => i), "… 5 more"],
      },
    });
  });

  it("list_coding_sessions: the coding conversations and the agent sessions at work", async () => {
    platform.workflow("data.chat.conversations.list", (d) =>
      done({
        conversations: [
          { uuid: "c1", title: "Code · Fix the build", updated_at: "t1", message_count: 4, preview: "p".repeat(200), user: d.user_uuid },
          { uuid: "c2", title: "", mode: "coding" },
          { uuid: "c3", title: "Lunch plans" },
        ],
      }),
    );
    platform.workflow("data.agents.list-sessions", () =>
      done({
        sessions: [
          { uuid: "s1", title: "Triage", agent_name: "Ana", status: "Working", started_at: "t0" },
          { uuid: "s2", title: "Idle", agent_name: "Bo", status: "paused" },
        ],
      }),
    );
    h = await harness();
    await allowFirst(h);
    expect(json(await h.call("list_coding_sessions"))).toEqual({
      coding_sessions: [
        { id: "c1", title: "Fix the build", updated_at: "t1", messages: 4, preview: `${"p".repeat(159)}…` },
        { id: "c2", title: "Coding session", updated_at: null, messages: 0, preview: "" },
      ],
      agent_sessions_running: [{ id: "s1", task: "Triage", agent: "Ana", status: "Working", started_at: "t0" }],
    });
  });

  it("list_apps joins apps and sites: live sites first, then with a site, then by name", async () => {
    platform.workflow("identity.app.query", () =>
      done({
        apps: [
          { uuid: "a-zed", name: "Zed", mode: "sign-in" },
          { uuid: "a-old", name: "Old", mode: "sign-in" },
          { uuid: "a-bare", name: "Bare" },
        ],
      }),
    );
    platform.workflow("apphost.site.list", () =>
      done({
        sites: [
          { uuid: "s-zed", slug: "zed", identity_app_uuid: "a-zed", url: "https://zed.example", mode: "static" },
          { uuid: "s-old", slug: "old", identity_app_uuid: "a-old", status: "suspended" },
          { uuid: "s-lone", slug: "my_landing-page", mode: "static", url: "https://l.example" },
          { uuid: "s-ghost", slug: "ghost", identity_app_uuid: "a-ghost" },
        ],
      }),
    );
    h = await harness();
    await allowFirst(h);
    expect(json(await h.call("list_apps")).apps).toEqual([
      { id: "a-ghost", name: "Ghost", kind: null, url: null, app_id: "a-ghost", site_id: "s-ghost" },
      { id: "site:s-lone", name: "My landing page", kind: "static", url: "https://l.example", app_id: null, site_id: "s-lone" },
      { id: "a-zed", name: "Zed", kind: "sign-in", url: "https://zed.example", app_id: "a-zed", site_id: "s-zed" },
      { id: "a-old", name: "Old", kind: "sign-in", url: null, app_id: "a-old", site_id: "s-old" },
      { id: "a-bare", name: "Bare", kind: null, url: null, app_id: "a-bare", site_id: null },
    ]);
  });

  it("list_apps fails only when both lists fail", async () => {
    h = await harness();
    await allowFirst(h);
    expect((await h.call("list_apps")).text).toBe("Couldn’t read the organization’s apps.");
  });

  it.each([
    ["ap", ["app", "decision"]],
    ["app", ["app", "decision", "ticket"]],
  ])("search %j: scored items, tickets only from 3 characters and always after", async (query, kinds) => {
    decisions[HOME.uuid] = [decision("d1", HOME.uuid, { headline: "Approve the budget" })];
    platform.workflow("identity.app.query", () => done({ apps: [{ uuid: "a1", name: "Apparel shop", mode: "site" }] }));
    platform.workflow("ticket.search", (d) =>
      done({ tickets: [{ uuid: "t1", title: "", status: "open", priority: "high", repository: d.q }] }),
    );
    h = await harness();
    await allowFirst(h);
    const answer = json(await h.call("search", { query }));
    expect(answer.results.map((r: { kind: string }) => r.kind)).toEqual(kinds);
    if (kinds.includes("ticket"))
      expect(answer.results.at(-1)).toEqual({ kind: "ticket", id: "t1", title: "Ticket", subtitle: "open · high · app" });
  });

  it("request_approval notifies with the tool's note, opens the decision and says the person answers", async () => {
    decisions[HOME.uuid] = [decision("d1")];
    h = await harness();
    await allowFirst(h);
    const message = `Please\u0007\u0001look ${"m".repeat(300)}`;
    expect(json(await h.call("request_approval", { decision_id: "d1", message }))).toEqual({
      shown: true,
      decision_id: "d1",
      answered: false,
      addressed_to_you: true,
      note: "The person answers in Merovant Vistrel; no tool can approve or deny. Call get_decision later to see whether it is still waiting.",
    });
    expect(h.notified.at(-1)).toEqual({
      id: "d1",
      title: "Claude Code asks you to decide",
      body: `Approve d1\n“${`Please look ${"m".repeat(300)}`.slice(0, 280)}”`,
    });
    expect(h.view.get()).toMatchObject({ section: "decisions", target: { kind: "decision", id: "d1" } });
    const asked = () => h.toasts.get().find((t) => t.text === "Claude Code asked you to decide: Approve d1");
    expect(asked()?.kind).toBe("info");
    h.clock.advance(8_000 - 1);
    expect(asked()).toBeDefined();
    h.clock.advance(1);
    expect(asked()).toBeUndefined();
  });

  it("request_approval from another organization than the window's notifies and tells, and leaves the window where it is", async () => {
    decisions[HOME.uuid] = [decision("d1")];
    decisions[OTHER.uuid] = [];
    h = await harness();
    await allowFirst(h);
    await until(() => h.session.get().orgSwitching === "available");
    expect(await h.session.switchOrganization(OTHER)).toBe(true);
    h.view.patch({ section: "activity", target: null });
    expect(json(await h.call("request_approval", { decision_id: "d1", message: "Please" })).shown).toBe(true);
    expect(h.notified.at(-1)).toEqual({
      id: "d1",
      title: "Claude Code asks you to decide",
      body: `Approve d1\n“Please”\n(in ${HOME.name})`,
    });
    expect(h.view.get()).toMatchObject({ section: "activity", target: null });
    expect(h.toasts.get().at(-1)?.text).toBe("Claude Code asked you to decide: Approve d1");
  });
});

describe("computer tools", () => {
  it("on this platform: switch off, then tool off; the native action never runs", async () => {
    h = await harness();
    await allowFirst(h);
    const user = platform.identity.user.uuid;
    expect(await h.call("computer_click", { x: 1, y: 2 })).toMatchObject({
      text: "Computer use is off. Turn it on in Settings → Computer use.",
      isError: true,
    });
    h.aitools.computerUse.confirm(user);
    h.aitools.computerUse.setEnabled(user, true);
    expect(await h.call("computer_click", { x: 1, y: 2 })).toMatchObject({
      text: "This tool isn't allowed to use this computer. Turn it on for the tool in Settings → Computer use.",
      isError: true,
    });
    expect(h.performed).toEqual([]);
    expect(json(await h.call("whoami")).computer_use).toEqual({ enabled: true, allowed: false });
  });

  it("with every check passed the action carries the caller and the epoch, and the gate is sent first", async () => {
    h = await harness({ permissions: { platform: "macos", screenRecording: "granted", accessibility: "granted" } });
    await allowFirst(h);
    const user = platform.identity.user.uuid;
    h.aitools.computerUse.setEnabled(user, true);
    h.aitools.computerUse.allow(user, KEY);
    const epoch = h.aitools.computerUse.epoch;
    expect(await h.call("computer_type", { text: "hi", x: 5 })).toMatchObject({
      text: "Computer use on this computer is not available yet.",
      isError: true,
    });
    expect(h.performed).toEqual([{ action: "computer_type", callerId: callerId(user, KEY), epoch, text: "hi" }]);
    expect(h.gates.at(-1)).toEqual({ signedIn: true, enabled: true, allowed: [callerId(user, KEY)], epoch });
  });
  it("a caller whose program is unknown runs the computer call just allowed, and keeps no grant", async () => {
    h = await harness({ permissions: { platform: "macos", screenRecording: "granted", accessibility: "granted" } });
    const user = platform.identity.user.uuid;
    const id = h.emit("computer_click", { x: 1, y: 2 }, { program: null });
    h.aitools.asks.answer((await h.asked()).id, "allowed");
    expect(await h.answer(id)).toMatchObject({ text: "Computer use is off. Turn it on in Settings → Computer use.", isError: true });
    h.aitools.computerUse.setEnabled(user, true);
    h.aitools.computerUse.allow(user, "claude-code|");
    const next = h.emit("computer_click", { x: 1, y: 2 }, { program: null });
    h.aitools.asks.answer((await h.asked()).id, "allowed");
    expect(await h.answer(next)).toMatchObject({ text: "Computer use on this computer is not available yet.", isError: true });
    expect(h.performed).toMatchObject([{ action: "computer_click", callerId: callerId(user, "claude-code|"), x: 1, y: 2 }]);
    expect(h.aitools.grants.get()).toEqual([]);
  });

  it.each([
    ["nothing moves", null, { text: "Clicked.", isError: false }, 1],
    [
      "the epoch moves after the gate is sent",
      "gate",
      { text: "Computer use is off. Turn it on in Settings → Computer use.", isError: true },
      0,
    ],
    [
      "the epoch moves during the native action",
      "action",
      { text: "Computer use is off. Turn it on in Settings → Computer use.", isError: true },
      1,
    ],
  ] as const)("a computer action where %s", async (_n, when, expected, actions) => {
    h = await harness({ permissions: { platform: "macos", screenRecording: "granted", accessibility: "granted" } });
    await allowFirst(h);
    const user = platform.identity.user.uuid;
    h.aitools.computerUse.setEnabled(user, true);
    h.aitools.computerUse.allow(user, KEY);
    let moved = false;
    const move = (at: typeof when) => {
      if (when !== at || moved) return;
      moved = true;
      h.aitools.computerUse.signedOut();
    };
    h.bridge.command("computer_use_set_gate", () => (move("gate"), null));
    h.bridge.command("computer_use_perform", ({ payload }) => {
      h.performed.push(payload);
      move("action");
      return { text: "Clicked.", isError: false };
    });
    expect(await h.call("computer_click", { x: 1, y: 2 })).toMatchObject(expected);
    expect(h.performed).toHaveLength(actions);
  });

  it.each([
    ["allowed before", true],
    ["allowed by this call", false],
  ])("a computer call whose grant, %s, is removed while the gate is sent does nothing", async (_n, before) => {
    h = await harness({ permissions: { platform: "macos", screenRecording: "granted", accessibility: "granted" } });
    const user = platform.identity.user.uuid;
    if (before) await allowFirst(h);
    h.aitools.computerUse.setEnabled(user, true);
    h.aitools.computerUse.allow(user, KEY);
    h.bridge.command("computer_use_set_gate", () => (h.aitools.grants.remove(KEY, user), null));
    const id = h.emit("computer_click", { x: 1, y: 2 });
    if (!before) h.aitools.asks.answer((await h.asked()).id, "allowed");
    expect(await h.answer(id)).toMatchObject({
      text: "This tool isn't allowed to use Merovant. Allow it in Settings → AI tools.",
      isError: true,
    });
    expect(h.performed).toEqual([]);
  });

  // Person B holds the same permissions as A: only the person read again at each check stops A's call.
  it.each([
    ["while the gate is sent", "gate", 0],
    ["during the native action", "action", 1],
  ] as const)("an account switch %s ends the call", async (_n, when, actions) => {
    h = await harness({ permissions: { platform: "macos", screenRecording: "granted", accessibility: "granted" } });
    await allowFirst(h);
    const a = h.session.get().identity!;
    const B = "22222222-2222-2222-2222-222222222222";
    h.aitools.grants.put({ ...h.aitools.grants.find(KEY, a.userUuid)!, userUuid: B });
    for (const user of [a.userUuid, B]) {
      h.aitools.computerUse.setEnabled(user, true);
      h.aitools.computerUse.allow(user, KEY);
    }
    let switched = false;
    const toB = (at: typeof when) => {
      if (at !== when || switched) return;
      switched = true;
      h.session.update({ identity: { ...a, userUuid: B } });
    };
    h.bridge.command("computer_use_set_gate", () => (toB("gate"), null));
    h.bridge.command("computer_use_perform", ({ payload }) => {
      h.performed.push(payload);
      toB("action");
      return { text: "Clicked.", isError: false };
    });
    expect(await h.call("computer_click", { x: 1, y: 2 })).toMatchObject({
      text: "Sign in to Merovant Vistrel to use this computer.",
      isError: true,
    });
    expect(h.performed).toHaveLength(actions);
  });

  it("a tool's own switch allows nothing while Computer use is off", async () => {
    h = await harness({ permissions: { platform: "macos", screenRecording: "granted", accessibility: "granted" } });
    await allowFirst(h);
    const user = platform.identity.user.uuid;
    h.aitools.computerUse.setEnabled(user, true);
    h.aitools.computerUse.allow(user, KEY);
    h.aitools.computerUse.setEnabled(user, false);
    expect(await h.call("computer_click", { x: 1, y: 2 })).toMatchObject({
      text: "Computer use is off. Turn it on in Settings → Computer use.",
      isError: true,
    });
    expect(h.performed).toEqual([]);
    expect(json(await h.call("whoami")).computer_use).toEqual({ enabled: false, allowed: true });
  });
});

describe("the gate and the grants", () => {
  it("the epoch starts from the clock and rises when a permission may have gone; revoking drops the tool", async () => {
    h = await harness();
    await allowFirst(h);
    const user = platform.identity.user.uuid;
    const cu = h.aitools.computerUse;
    expect(cu.epoch).toBeGreaterThanOrEqual(h.clock.now());
    cu.setEnabled(user, true);
    cu.allow(user, KEY);
    const before = cu.epoch;
    h.aitools.revoke(h.aitools.grants.get()[0]);
    expect(cu.tools(user)).toEqual([]);
    expect(cu.epoch).toBe(before + 1);
    await until(() => h.gates.at(-1)?.epoch === before + 1);
    expect(h.gates.at(-1)).toMatchObject({ signedIn: true, enabled: true, allowed: [] });
    await h.session.signOut();
    await until(() => h.gates.at(-1)?.signedIn === false);
    expect(h.gates.at(-1)).toEqual({ signedIn: false, enabled: false, allowed: [], epoch: before + 2 });
  });

  it("clearing the cached data forgets the grants at once", async () => {
    h = await harness();
    await allowFirst(h);
    let told = 0;
    h.aitools.grants.subscribe(() => told++);
    await clearCachedData();
    expect(told).toBe(1);
    expect(h.aitools.grants.get()).toEqual([]);
    h.emit("whoami");
    await h.asked();
  });
});

describe("every call is answered once", () => {
  it("calls waiting when the page goes away are answered with an error, and never again", async () => {
    h = await harness();
    const id = h.emit("whoami");
    const request = await h.asked();
    window.dispatchEvent(new Event("pagehide"));
    expect(await h.answer(id)).toEqual({
      id,
      text: "Merovant Vistrel failed: the window was reloaded or closed before it answered. Try again.",
      isError: true,
      imagePng: null,
    });
    h.aitools.asks.answer(request.id, "allowed");
    await flush(20);
    expect(h.results.filter((r) => r.id === id)).toHaveLength(1);
  });
});
