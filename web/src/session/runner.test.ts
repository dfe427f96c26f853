// @vitest-environment jsdom
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setTestPlatform } from "../config/services";
import { languageStore } from "../i18n/i18n";
import { ManualClock } from "../lib/clock";
import { ToastQueue } from "../lib/toasts";
import { FakePlatform } from "../test/fakePlatform";
import { flush } from "../test/setup";
import { tokenDeps } from "../test/session";
import { AppSession, emptyBoard } from "./appSession";
import { refreshBoard } from "./board";
import { WorkflowClient } from "./platform";
import { runnerToken, runnerTokenKey, type RunnerTokenDeps } from "./runnerToken";
import { TokenStore } from "./tokens";
import { orgId } from "./orgId";

let platform: FakePlatform;
const clock = new ManualClock(Date.parse("2026-12-14T08:00:00Z"));
const fetchLocal = (u: string, i: RequestInit) => fetch(u, i);

beforeAll(async () => {
  platform = await new FakePlatform().start();
  setTestPlatform(platform.origin);
});
afterAll(() => platform.stop());
beforeEach(() => {
  platform.requests.length = 0;
  localStorage.clear();
});

// Workflows resolve on their start answer, so no polling clock is needed here.
const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });
const client = () => new WorkflowClient(fetchLocal, async () => "person-token", clock);

describe("runner token", () => {
  let keyring: Map<string, string>;
  const deps = (): RunnerTokenDeps => ({
    secureGet: async (k) => keyring.get(k) ?? null,
    secureSet: async (k, v) => void keyring.set(k, v),
    secureDelete: async (k) => void keyring.delete(k),
    hostname: async () => "atlas",
    fetch: fetchLocal,
    workflows: client(),
    clock,
  });
  const ORG = "aaaa-0001";
  const tokenOrgs = new Map<string, string | number>();
  beforeEach(() => {
    keyring = new Map();
    tokenOrgs.clear();
    platform.route("GET /wf/api/auth/me", (req) => {
      const v = tokenOrgs.get(String(req.headers.authorization).slice(7));
      return typeof v === "number" ? { status: v, json: {} } : { json: { organization_uuid: v ?? null } };
    });
    platform.workflow("identity.api-token.create", (d) => {
      tokenOrgs.set("fresh", d.organization_uuid);
      return done({ token: "fresh", token_uuid: "tu-new", expires_at: "2027-01-13T08:00:00Z" });
    });
    platform.workflow("identity.api-token.revoke", () => done({}));
  });
  const store = (expiresAt: string | null) =>
    keyring.set(runnerTokenKey(ORG), JSON.stringify({ token: "old", tokenUuid: "tu-old", expiresAt }));
  const revoked = () =>
    platform
      .seen("POST /wf/api/workflows/start")
      .map((r) => JSON.parse(r.body))
      .filter((b) => b.workflow_type === "identity.api-token.revoke")
      .map((b) => b.initial_data.token_uuid);

  it.each([
    ["kept while good", "2027-01-01T00:00:00Z", "AAAA0001", "old", []],
    ["kept without an expiry", null, "aaaa-0001", "old", []],
    ["replaced without a check inside 24 hours", "2026-12-15T07:00:00Z", "aaaa-0001", "fresh", []],
    ["replaced without a check at 24 hours", "2026-12-15T08:00:00Z", "aaaa-0001", "fresh", []],
    ["kept with an unreadable expiry", "in a month", "aaaa-0001", "old", []],
    ["bound to no organization: revoked", "2027-01-01T00:00:00Z", "", "fresh", ["tu-old"]],
    ["rejected: deleted without a revoke", "2027-01-01T00:00:00Z", 401, "fresh", []],
    ["another organization: revoked", "2027-01-01T00:00:00Z", "bbbb", "fresh", ["tu-old"]],
  ])("%s", async (_n, expiresAt, oldOrg, token, revokes) => {
    store(expiresAt);
    tokenOrgs.set("old", oldOrg);
    expect(await runnerToken(deps(), ORG)).toBe(token);
    expect(revoked()).toEqual(revokes);
    const checks = platform.seen("GET /wf/api/auth/me").map((r) => r.headers.authorization);
    if (expiresAt?.startsWith("2026-12-15")) expect(checks).toEqual(["Bearer fresh"]);
    if (token === "fresh") {
      expect(JSON.parse(keyring.get(runnerTokenKey(ORG))!)).toEqual({
        token: "fresh",
        tokenUuid: "tu-new",
        expiresAt: "2027-01-13T08:00:00Z",
      });
      const create = platform
        .seen("POST /wf/api/workflows/start")
        .map((r) => JSON.parse(r.body))
        .find((b) => b.workflow_type === "identity.api-token.create");
      expect(create.initial_data).toEqual({ organization_uuid: ORG, name: "Merovant Vistrel runner · atlas", ttl_seconds: 2592000 });
    }
  });

  it("a new token not bound to the organization is revoked and refused", async () => {
    platform.workflow("identity.api-token.create", () => done({ plaintext_token: "loose", token_uuid: "tu-loose" }));
    await expect(runnerToken(deps(), ORG)).rejects.toThrow("Merovant didn’t bind the new token to this organization");
    expect(revoked()).toEqual(["tu-loose"]);
    expect(keyring.size).toBe(0);
  });

  it("a computer whose name can't be read names its new token 'this computer'", async () => {
    expect(await runnerToken({ ...deps(), hostname: () => Promise.reject(new Error("no name")) }, ORG)).toBe("fresh");
    const create = platform
      .seen("POST /wf/api/workflows/start")
      .map((r) => JSON.parse(r.body))
      .find((b) => b.workflow_type === "identity.api-token.create");
    expect(create.initial_data.name).toBe("Merovant Vistrel runner · this computer");
  });

  it("a failing check of a stored token tells its status", async () => {
    store(null);
    tokenOrgs.set("old", 502);
    await expect(runnerToken(deps(), ORG)).rejects.toThrow("Merovant couldn’t check this computer’s token (HTTP 502).");
  });
});

describe("board and organizations", () => {
  it("keeps a failed part's previous value and records its error", async () => {
    platform.workflow("staff.get-active-pipelines", () =>
      done({ pipelines: [{ uuid: "p1", session: { uuid: "s9", status: "running" } }], decisions: [{ envelope_uuid: "d1" }] }),
    );
    platform.workflow("data.agents.list-sessions", (d) =>
      done({
        sessions: d.status ? [{ uuid: "s1" }] : [{ uuid: "s1" }, { uuid: "s2", status: "completed" }, { uuid: "s3", status: "waiting" }],
      }),
    );
    platform.workflow("data.runner.list-groups", () => ({ reply: true, status: 500, json: { message: "groups down" } }));
    platform.workflow("data.runner.list-executions", () => done({ executions: [] }));
    const old = { uuid: "g-old", name: "Old", status: "", runners: 1, online: 1 };
    const previous = { ...emptyBoard(), groups: [old] };
    const board = await refreshBoard(client(), "org", previous);
    expect(board.groups).toEqual([old]);
    expect(board.decisions.map((d) => d.envelopeUuid)).toEqual(["d1"]);
    expect(board.errors).toEqual({ "Runner groups": "groups down" });
    expect(board.decisionsFresh).toBe(true);
    expect(board.sessions.map((s) => s.uuid)).toEqual(["s1", "s3", "s9"]);
  });

  it("switches the window's organization only when the platform follows", async () => {
    const keyring = new Map([
      ["cognito.session", JSON.stringify({ accessToken: "a", refreshToken: "r", expiresAt: clock.now() + 3_600_000 })],
    ]);
    const tokens = new TokenStore(tokenDeps(keyring, clock, { fetch: fetchLocal }));
    const toasts = new ToastQueue(clock);
    const session = new AppSession({
      tokens,
      fetch: fetchLocal,
      toasts,
      clock,
      startTicks: () => () => {},
      openStream: async () => ({ close() {}, closed: new Promise(() => {}) }),
    });
    const other = { uuid: "bbbbbbbb-0000-0000-0000-000000000002", id: orgId("bbbbbbbb-0000-0000-0000-000000000002"), name: "Babbage & Co" };
    let honoured = true;
    platform.workflow("identity.membership.query-by-user", () =>
      done({
        memberships: [
          { organization_uuid: other.uuid, organization_name: other.name },
          { organization_uuid: platform.identity.organization.uuid, organization_name: "Analytical Engines" },
        ],
      }),
    );
    platform.workflow("identity.user.whoami", (_d, req) =>
      done({
        organization_uuid: honoured
          ? String(req.headers["x-merovant-organization"] ?? platform.identity.organization.uuid)
          : platform.identity.organization.uuid,
      }),
    );
    for (const w of ["staff.get-active-pipelines", "data.agents.list-sessions", "data.runner.list-groups", "data.runner.list-executions"])
      platform.workflow(w, () => done({}));
    platform.route("GET /core/api/auth/me", (req) => {
      const scope = req.headers["x-merovant-organization"];
      return { json: { ...platform.identity, organization: scope ? { uuid: scope, name: other.name } : platform.identity.organization } };
    });
    await session.start();
    await flush(30);
    expect(session.get().organizations.map((o) => o.name)).toEqual(["Analytical Engines", "Babbage & Co"]);
    expect(session.get().orgSwitching).toBe("available");

    expect(await session.switchOrganization(other)).toBe(true);
    expect(session.get().identity?.organizationName).toBe("Babbage & Co");
    expect(JSON.parse(localStorage.getItem("desktop.orgScope")!)).toEqual({ user: platform.identity.user.uuid, org: other.uuid });
    expect(toasts.get().at(-1)?.text).toBe("Working in Babbage & Co. The web and MCP keep their own organization.");

    honoured = false;
    const back = { uuid: "cccc", id: orgId("cccc"), name: "Nowhere" };
    expect(await session.switchOrganization(back)).toBe(false);
    expect(toasts.get().at(-1)?.text).toBe("The platform didn’t move this window to Nowhere.");
    // A platform that refuses says what the person can do, not its own text.
    languageStore.set({ setting: "en", locale: "en" });
    platform.workflow("identity.user.whoami", () => ({ reply: true, status: 403, json: { message: "forbidden: identity.user.whoami" } }));
    expect(await session.switchOrganization(back)).toBe(false);
    expect(toasts.get().at(-1)?.text).toBe(
      "Couldn’t move this window to Nowhere: your account may no longer have access to this organization. Sign in again or ask one of its admins.",
    );
    platform.route("GET /core/api/auth/me", (req) =>
      req.headers.authorization?.startsWith("Bearer ") ? { json: platform.identity } : { status: 401, json: {} },
    );
  });
});
