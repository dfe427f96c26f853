// @vitest-environment jsdom
// Work started for one organization or one person never lands in another's window.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setTestPlatform } from "../config/services";
import { FakePlatform, type SeenRequest } from "../test/fakePlatform";
import { flush } from "../test/setup";
import { endTestSessions, testSession, tokenDeps } from "../test/session";
import { languageStore } from "../i18n/i18n";
import { ManualClock } from "../lib/clock";
import { ToastQueue } from "../lib/toasts";
import { AppSession, SESSION_EXPIRED, type LiveParts } from "./appSession";
import { TokenStore } from "./tokens";
import { WorkflowClient } from "./platform";
import { orgId } from "./orgId";
import { until } from "../test/harness";

let platform: FakePlatform;
const HOME = { uuid: "aaaaaaaa-0000-0000-0000-000000000001", name: "Analytical Engines" };
const OTHER = { uuid: "bbbbbbbb-0000-0000-0000-000000000002", id: orgId("bbbbbbbb-0000-0000-0000-000000000002"), name: "Babbage & Co" };
const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });
const scopeOf = (req: SeenRequest) => String(req.headers["x-merovant-organization"] ?? HOME.uuid);

/** Pipelines answers that wait until the test lets them go, per organization. */
let held: Map<string, () => void>;
let holdFor: Set<string>;

beforeAll(async () => {
  platform = await new FakePlatform().start();
  setTestPlatform(platform.origin);
});
afterAll(() => platform.stop());
afterEach(() => endTestSessions());

beforeEach(() => {
  languageStore.set({ setting: "en", locale: "en" });
  localStorage.clear();
  platform.reset();
  held = new Map();
  holdFor = new Set();
  platform.route("GET /core/api/auth/me", (req) => {
    if (!req.headers.authorization?.startsWith("Bearer ")) return { status: 401, json: {} };
    const scope = req.headers["x-merovant-organization"];
    return { json: { ...platform.identity, organization: scope === OTHER.uuid ? OTHER : HOME } };
  });
  platform.workflow("identity.membership.query-by-user", () =>
    done({
      memberships: [HOME, OTHER].map((o) => ({ organization_uuid: o.uuid, organization_name: o.name })),
    }),
  );
  platform.workflow("identity.user.whoami", (_d, req) => done({ organization_uuid: scopeOf(req) }));
  platform.workflow("staff.get-active-pipelines", async (_d, req) => {
    const org = scopeOf(req);
    if (holdFor.has(org)) await new Promise<void>((release) => held.set(org, release));
    return done({ pipelines: [{ uuid: `pipeline-of-${org}`, title: `Pipeline of ${org}` }], decisions: [] });
  });
  for (const w of ["data.agents.list-sessions", "data.runner.list-groups", "data.runner.list-executions"])
    platform.workflow(w, () => done({}));
});

const pipelines = (s: AppSession) => s.get().board.pipelines.map((p) => p.uuid);

describe("organization switch and sign-out", () => {
  it.each([
    ["a decision", { section: "decisions", target: { kind: "decision", id: "d1" } }, { section: "overview", target: null }],
    ["a conversation", { section: "chat", conversationId: "c1" }, { section: "overview", conversationId: null }],
    ["an app chat", { section: "plim", plimChatId: "merovant_acme" }, { section: "plim", plimChatId: "merovant_acme" }],
  ] as const)("a switch leaves what the window showed of the organization it left: %s", async (_n, before, after) => {
    const { session, view } = testSession();
    await session.start();
    await until(() => session.get().orgSwitching === "available");
    view.patch({ mode: "vistrel", ...before });
    expect(await session.switchOrganization(session.get().organizations.find((o) => o.name === OTHER.name)!)).toBe(true);
    expect(view.get()).toMatchObject({ mode: "vistrel", ...after });
  });

  it("a sign-out leaves the person's selection, conversation and app chat; the place and the chats-only mode stay", async () => {
    const { session, view } = testSession();
    await session.start();
    const link = { chatId: "merovant_acme", channel: "general" };
    view.patch({
      mode: "tickets",
      section: "plim",
      target: { kind: "session", id: "s1" },
      conversationId: "c1",
      plimChatId: "merovant_acme",
    });
    view.patch({ plimDeepLink: link, chatsOnly: true });
    session.didSignOut();
    expect(view.get()).toEqual({
      mode: "tickets",
      section: "plim",
      target: null,
      conversationId: null,
      plimChatId: null,
      plimDeepLink: link,
      chatsOnly: true,
      note: null,
    });
  });

  it("a switch holds when the platform writes the organization in a different form in each answer", async () => {
    platform.route("GET /core/api/auth/me", (req) => {
      const scoped = req.headers["x-merovant-organization"] === OTHER.uuid;
      return { json: { ...platform.identity, organization: scoped ? { ...OTHER, uuid: OTHER.uuid.toUpperCase() } : HOME } };
    });
    platform.workflow("identity.user.whoami", (_d, req) => done({ organization_uuid: scopeOf(req).replace(/-/g, "").toUpperCase() }));
    const { session } = testSession();
    await session.start();
    await until(() => session.get().orgSwitching === "available");
    const target = session.get().organizations.find((o) => o.name === OTHER.name)!;
    expect(await session.switchOrganization(target)).toBe(true);
    expect(session.get()).toMatchObject({
      workflowOrgUuid: "bbbbbbbb000000000000000000000002",
      identity: { organizationName: OTHER.name },
    });
  });

  it("a board answer of the previous organization never lands after a switch", async () => {
    holdFor.add(HOME.uuid);
    const { session } = testSession();
    await session.start();
    await until(() => held.has(HOME.uuid));
    await until(() => session.get().orgSwitching === "available");
    expect(await session.switchOrganization(OTHER)).toBe(true);
    await until(() => pipelines(session).length > 0);
    held.get(HOME.uuid)!();
    await flush(20);
    expect(pipelines(session)).toEqual([`pipeline-of-${OTHER.uuid}`]);
    expect(session.get().identity?.organizationName).toBe(OTHER.name);
  });

  it("after a sign-out and a new sign-in, the old board answer never lands and the new board loads", async () => {
    holdFor.add(HOME.uuid);
    const { session, keyring } = testSession();
    await session.start();
    await until(() => held.has(HOME.uuid));
    await session.signOut();
    expect(session.get()).toMatchObject({ phase: "signedOut", identity: null, hasLoaded: false });
    expect(pipelines(session)).toEqual([]);
    holdFor.clear();
    await session.signIn();
    expect(session.get().phase).toBe("signedIn");
    expect(keyring.has("cognito.session")).toBe(true);
    // The new session's refresh is not held back by the old one still under way.
    await until(() => session.get().hasLoaded);
    held.get(HOME.uuid)!();
    await flush(20);
    expect(pipelines(session)).toEqual([`pipeline-of-${HOME.uuid}`]);
    expect(session.get().board.decisionsFresh).toBe(true);
  });

  it("the switch's own answers are dropped when the person signs out meanwhile", async () => {
    const { session } = testSession();
    await session.start();
    await until(() => session.get().orgSwitching === "available");
    holdFor.add(OTHER.uuid);
    const switching = session.switchOrganization(OTHER);
    await session.signOut();
    expect(await switching).toBe(false);
    expect(session.get()).toMatchObject({ phase: "signedOut", identity: null });
    expect(localStorage.getItem("desktop.orgScope")).toBeNull();
  });

  it("a stored organization of another person is not applied", async () => {
    localStorage.setItem("desktop.orgScope", JSON.stringify({ user: "someone-else", org: OTHER.uuid }));
    const { session } = testSession();
    await session.start();
    expect(session.get().identity?.organizationUuid).toBe(HOME.uuid);
    expect(session.org()?.scope).toBeNull();
    expect(localStorage.getItem("desktop.orgScope")).toBeNull();
    const me = platform.seen("GET /core/api/auth/me");
    expect(me.at(-1)?.headers["x-merovant-organization"]).toBeUndefined();
  });

  it.each([
    ["the platform answers for the account's own organization instead", () => ({ json: { ...platform.identity, organization: HOME } })],
    ["the scoped answer fails", () => ({ status: 500, json: { message: "scope lookup down" } })],
  ])("a stored organization of this person is dropped when %s", async (_n, scoped) => {
    localStorage.setItem("desktop.orgScope", JSON.stringify({ user: platform.identity.user.uuid, org: OTHER.uuid }));
    platform.route("GET /core/api/auth/me", (req) =>
      req.headers["x-merovant-organization"] ? scoped() : { json: { ...platform.identity, organization: HOME } },
    );
    const { session } = testSession();
    await session.start();
    expect(session.get()).toMatchObject({ phase: "signedIn", identity: { organizationUuid: HOME.uuid } });
    expect(session.org()?.scope).toBeNull();
    expect(localStorage.getItem("desktop.orgScope")).toBeNull();
    const me = platform.seen("GET /core/api/auth/me").map((r) => r.headers["x-merovant-organization"] ?? null);
    expect(me.slice(0, 2)).toEqual([OTHER.uuid, null]);
  });

  it("a stored organization written in another form is applied, sent as stored, and kept", async () => {
    const stored = { user: platform.identity.user.uuid, org: "BBBBBBBB-0000-0000-0000-000000000002" };
    localStorage.setItem("desktop.orgScope", JSON.stringify(stored));
    platform.route("GET /core/api/auth/me", (req) => {
      const scoped = String(req.headers["x-merovant-organization"] ?? "").toLowerCase() === OTHER.uuid;
      return { json: { ...platform.identity, organization: scoped ? OTHER : HOME } };
    });
    const { session } = testSession();
    await session.start();
    expect(session.get().identity?.org).toBe("bbbbbbbb000000000000000000000002");
    expect(session.org()?.scope).toBe("BBBBBBBB-0000-0000-0000-000000000002");
    expect(platform.seen("GET /core/api/auth/me").at(-1)?.headers["x-merovant-organization"]).toBe("BBBBBBBB-0000-0000-0000-000000000002");
    expect(JSON.parse(localStorage.getItem("desktop.orgScope")!)).toEqual(stored);
  });

  it("a stored organization of this person is applied to every workflow", async () => {
    localStorage.setItem("desktop.orgScope", JSON.stringify({ user: platform.identity.user.uuid, org: OTHER.uuid }));
    const { session } = testSession();
    await session.start();
    await until(() => session.get().hasLoaded);
    expect(session.get().identity?.organizationUuid).toBe(OTHER.uuid);
    expect(pipelines(session)).toEqual([`pipeline-of-${OTHER.uuid}`]);
  });
});

describe("identity and session", () => {
  it("an identity that failed at start is asked for again on the tick until it loads", async () => {
    let down = true;
    platform.route("GET /core/api/auth/me", () =>
      down ? { status: 503, json: { message: "busy" } } : { json: { ...platform.identity, organization: HOME } },
    );
    const { session, toasts, tick } = testSession();
    await session.start();
    expect(session.get()).toMatchObject({ phase: "signedIn", identity: null });
    expect(toasts.get().map((t) => t.text)).toEqual([
      "Couldn’t read your account: Merovant had a problem on its side. Retry in a few minutes.",
    ]);
    tick();
    await until(() => platform.seen("GET /core/api/auth/me").length >= 2);
    await flush(20);
    expect(session.get().identity).toBeNull();
    down = false;
    tick();
    await until(() => session.get().identity !== null);
    expect(session.get().identity?.organizationName).toBe(HOME.name);
    await until(() => session.get().hasLoaded);
    expect(pipelines(session)).toEqual([`pipeline-of-${HOME.uuid}`]);
  });

  it("losing the session during a board refresh signs the window out", async () => {
    const { session } = testSession();
    await session.start();
    await until(() => session.get().hasLoaded);
    platform.route("POST /wf/api/workflows/start", () => ({ status: 401, json: { message: "expired" } }));
    platform.route("POST /signin/oauth2/token", () => ({ status: 400, json: { error: "invalid_grant" } }));
    await session.refreshBoard();
    expect(session.get()).toMatchObject({ phase: "signedOut", error: SESSION_EXPIRED });
  });

  it("the keyring is read once; refreshes and sign-out write through", async () => {
    const clock = new ManualClock(Date.now());
    const keyring = new Map([
      ["cognito.session", JSON.stringify({ accessToken: "a", refreshToken: "r", expiresAt: clock.now() + 600_000 })],
    ]);
    let reads = 0;
    const deps = tokenDeps(keyring, clock);
    const tokens = new TokenStore({ ...deps, secureGet: (k) => (reads++, deps.secureGet(k)) });
    const session = new AppSession({
      tokens,
      fetch: (u, i) => fetch(u, i),
      toasts: new ToastQueue(clock),
      clock,
      startTicks: () => () => {},
      openStream: async () => ({ close() {}, closed: new Promise(() => {}) }),
    });
    await session.start();
    await until(() => session.get().hasLoaded);
    expect(reads).toBe(1);
    clock.advance(500_000); // into the last two minutes: the next request refreshes
    await session.refreshBoard(undefined, true);
    const saved = JSON.parse(keyring.get("cognito.session")!);
    expect(saved.accessToken).not.toBe("a");
    expect(await tokens.accessToken()).toBe(saved.accessToken);
    await session.signOut();
    expect(keyring.has("cognito.session")).toBe(false);
    expect(await tokens.tokens()).toBeNull();
    expect(reads).toBe(1);
  });
});

describe("a feature that joins after the session started", () => {
  /** A part that keeps what the hooks told it, as the features do (their arm reads the organization then). */
  function recorder(name: string) {
    const empty = () => ({ started: false, armed: null as string | null, switchedTo: null as string | null, board: "" });
    const heard: string[] = [];
    let state = empty();
    const part: LiveParts = {
      name,
      sessionStarting: () => (heard.push("starting"), (state.started = true)),
      arm: (s) => (heard.push("arm"), (state.armed = s.org()?.organizationUuid ?? "none")),
      organizationChanged: (_s, org) => (heard.push("organization"), (state.switchedTo = state.armed = org.organizationUuid)),
      boardChanged: (s) => (heard.push("board"), (state.board = pipelines(s).join())),
      disarm: () => (heard.push("disarm"), (state = empty())),
    };
    return { part, heard, state: () => state };
  }

  it("starts where the parts made with the session are, at every step of a sign-in", async () => {
    const { session } = testSession();
    const early = recorder("early");
    session.attach([early.part]);
    const joinNow = () => {
      const late = recorder("late");
      session.attach([late.part]);
      return late;
    };
    expect(joinNow().state()).toEqual(early.state());

    await session.start();
    await until(() => pipelines(session).length > 0 && session.get().orgSwitching === "available");
    const afterStart = joinNow();
    expect(afterStart.heard).toEqual(["starting", "arm", "board"]);
    expect(afterStart.state()).toEqual(early.state());
    expect(early.state()).toMatchObject({ started: true, armed: HOME.uuid, board: `pipeline-of-${HOME.uuid}` });

    expect(await session.switchOrganization(OTHER)).toBe(true);
    await until(() => pipelines(session)[0] === `pipeline-of-${OTHER.uuid}`);
    const afterSwitch = joinNow();
    // The board that came after the switch is told after it, as it happened.
    expect(afterSwitch.heard).toEqual(["starting", "arm", "organization", "board"]);
    expect(afterSwitch.state()).toEqual(early.state());
    expect(early.state()).toMatchObject({ armed: OTHER.uuid, switchedTo: OTHER.uuid });

    // Those that joined hear what follows with the others.
    await session.refreshBoard(undefined, true);
    expect(afterStart.state()).toEqual(early.state());
    expect(afterSwitch.state()).toEqual(early.state());

    await session.signOut();
    const afterSignOut = joinNow();
    expect(afterSignOut.heard).toEqual([]);
    expect(afterSignOut.state()).toEqual(early.state());
    expect(afterStart.heard.at(-1)).toBe("disarm");
  });
});

describe("workflow run", () => {
  it("gives up at its deadline", async () => {
    const clock = new ManualClock();
    platform.workflow("slow.thing", () => [{ is_terminal: false }, { is_terminal: false }]);
    const client = new WorkflowClient(
      (u, i) => fetch(u, i),
      async () => "t",
      clock,
    );
    const run = client.run("slow.thing", {}, 5_000).catch((e: Error) => e.message);
    for (let i = 0; i < 8; i++) {
      await flush(10);
      clock.advance(1_000);
    }
    expect(await run).toBe("timed out waiting for the workflow to finish");
    // One start, and a poll for each second up to the deadline, not more.
    expect(platform.seen("POST /wf/api/workflows/start").length).toBe(1);
    expect(platform.requests.filter((r) => r.method === "GET" && r.path.startsWith("/wf/api/workflows/")).length).toBeLessThanOrEqual(6);
  });
});

describe("the live stream", () => {
  it.each([
    ["opens once the person is signed in", false, 1],
    ["stays closed after a sign-out that came before its code", true, 0],
  ])("%s", async (_name, signOutAtArm, opens) => {
    const clock = new ManualClock(Date.now());
    const keyring = new Map([
      ["cognito.session", JSON.stringify({ accessToken: "tok", refreshToken: "r", expiresAt: clock.now() + 3_600_000 })],
    ]);
    let opened = 0;
    const session = new AppSession({
      tokens: new TokenStore(tokenDeps(keyring, clock)),
      fetch: (u, i) => fetch(u, i),
      toasts: new ToastQueue(clock),
      clock,
      startTicks: () => () => {},
      openStream: async () => {
        opened++;
        return { close() {}, closed: new Promise(() => {}) };
      },
    });
    // The hook runs just after the stream is asked to start, before its module can arrive.
    if (signOutAtArm) session.attach([{ name: "signs out", arm: () => session.didSignOut() }]);
    await session.start();
    await until(() => session.get().phase === (signOutAtArm ? "signedOut" : "signedIn"));
    // Its module is here once this import is: the stream started, or not, before it returns.
    await import("./stream");
    await flush();
    if (opens) await until(() => opened === opens);
    expect(opened).toBe(opens);
    session.didSignOut();
  });
});
