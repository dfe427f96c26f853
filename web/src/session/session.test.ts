// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setTestPlatform } from "../config/services";
import { languageStore } from "../i18n/i18n";
import { ManualClock } from "../lib/clock";
import { ToastQueue } from "../lib/toasts";
import { httpFetch } from "../native/http";
import { FakePlatform, fakeJwt } from "../test/fakePlatform";
import { flush, asBrowser, installFakeBridge } from "../test/setup";
import type { FakeBridge } from "../test/fakeBridge";
import { AppSession, emptyBoard, initialState, SESSION_EXPIRED, type AppState } from "./appSession";
import { SignedOutError } from "./errors";
import { orgId } from "./orgId";
import { sendRequest, WorkflowClient } from "./platform";
import { SESSION_KEY, TokenStore, type TokenDeps } from "./tokens";
import { nativeTokenDeps } from "../app/services";
import { until } from "../test/harness";

let platform: FakePlatform;
let bridge: FakeBridge;
let keyring: Map<string, string>;
let clock: ManualClock;
let opened: string[];

beforeAll(async () => {
  platform = await new FakePlatform().start();
  setTestPlatform(platform.origin);
});
afterAll(() => platform.stop());

/** The native side of the sign-in: keyring, PKCE pair, loopback listener answering with `callback`. */
function nativeSignIn(callback: (redirect: string, state: string) => string, busy5190 = false) {
  bridge.command("pkce_pair", () => ({ verifier: "verifier-1", challenge: "challenge-1", state: "state-1" }));
  bridge.command("loopback_listen", ({ redirectUris }) => ({ id: "L1", redirect_uri: redirectUris[busy5190 ? 1 : 0] }));
  bridge.command("loopback_wait", () => {
    const redirect =
      bridge.callsOf("loopback_listen")[0] && (busy5190 ? "http://localhost:5174/auth/callback" : "http://localhost:5190/auth/callback");
    return callback(redirect, "state-1");
  });
}

beforeEach(() => {
  languageStore.set({ setting: "en", locale: "en" });
  bridge = installFakeBridge();
  keyring = new Map();
  opened = [];
  clock = new ManualClock(Date.now());
  bridge.command("secure_get", ({ key }) => keyring.get(key) ?? null);
  bridge.command("secure_set", ({ key, value }) => (keyring.set(key, value), null));
  bridge.command("secure_delete", ({ key }) => (keyring.delete(key), null));
  bridge.plugin("plugin:opener|open_url", ({ url }) => (opened.push(url), null));
  platform.requests.length = 0;
  platform.subscriptionStatus = "active";
  localStorage.clear();
});
/** The sessions a test made: each signs out after it, so that nothing it started runs on into the next. */
const made = new Set<AppSession>();
afterEach(() => {
  for (const session of made) session.didSignOut();
  made.clear();
  bridge.close();
  asBrowser();
});

function deps(): TokenDeps {
  return { ...nativeTokenDeps(clock), fetch: (u, i) => httpFetch(u, i) };
}
function makeSession() {
  const toasts = new ToastQueue(clock);
  const session = new AppSession({
    tokens: new TokenStore(deps()),
    fetch: (u, i) => httpFetch(u, i),
    toasts,
    clock,
    startTicks: () => () => {},
  });
  made.add(session);
  return { session, toasts };
}
const stored = () => JSON.parse(keyring.get(SESSION_KEY) ?? "null");

describe("browser sign-in", () => {
  it("signs in with PKCE through the loopback listener and enters the signed-in phase", async () => {
    nativeSignIn((redirect, state) => `${redirect}?code=abc&state=${state}`, true);
    const { session } = makeSession();
    await session.start();
    expect(session.get().phase).toBe("signedOut");
    await session.signIn();
    expect(session.get().phase).toBe("signedIn");
    expect(session.get().identity).toMatchObject({ email: "ada@example.com", organizationName: "Analytical Engines" });

    const authorize = new URL(opened[0]);
    expect(authorize.pathname).toBe("/signin/oauth2/authorize");
    expect([...authorize.searchParams.keys()]).toEqual([
      "response_type",
      "client_id",
      "redirect_uri",
      "scope",
      "state",
      "code_challenge",
      "code_challenge_method",
    ]);
    expect(authorize.searchParams.get("redirect_uri")).toBe("http://localhost:5174/auth/callback");
    expect(authorize.searchParams.get("code_challenge")).toBe("challenge-1");
    const exchange = new URLSearchParams(platform.seen("POST /signin/oauth2/token")[0].body);
    expect(Object.fromEntries(exchange)).toMatchObject({
      grant_type: "authorization_code",
      code: "abc",
      redirect_uri: "http://localhost:5174/auth/callback",
      code_verifier: "verifier-1",
    });
    expect(Object.keys(stored())).toEqual(["accessToken", "idToken", "refreshToken", "expiresAt"]);
    expect(bridge.callsOf("loopback_listen")[0].args).toEqual({
      redirectUris: ["http://localhost:5190/auth/callback", "http://localhost:5174/auth/callback"],
      timeoutSecs: 300,
    });
    // Tokens live in the keyring only.
    expect(JSON.stringify({ ...localStorage })).not.toContain(stored().accessToken);
  });

  it("keeps the sign-in page's address while the browser is awaited, for the person to copy, and forgets it after", async () => {
    nativeSignIn((redirect, state) => `${redirect}?code=abc&state=${state}`);
    let answer = () => {};
    const answered = new Promise<void>((resolve) => (answer = resolve));
    bridge.command("loopback_wait", async () => (await answered, "http://localhost:5190/auth/callback?code=abc&state=state-1"));
    const { session } = makeSession();
    const signingIn = session.signIn();
    await flush();
    expect(session.get()).toMatchObject({ phase: "signingIn", signInAddress: opened[0] });
    answer();
    await signingIn;
    expect(session.get()).toMatchObject({ phase: "signedIn", signInAddress: null });
  });

  it.each([
    ["an error with a description", (r: string) => `${r}?error=access_denied&error_description=You%20said%20no`, "You said no"],
    ["an error alone", (r: string) => `${r}?error=access_denied`, "access_denied"],
    ["no query: the state is checked first", (r: string) => r, "Sign-in state mismatch — please try again."],
    ["another state", (r: string) => `${r}?code=x&state=other`, "Sign-in state mismatch — please try again."],
    ["no code", (r: string, s: string) => `${r}?state=${s}`, "The sign-in page returned no code."],
  ])("fails on %s", async (_n, callback, message) => {
    nativeSignIn(callback as (r: string, s: string) => string);
    const { session } = makeSession();
    await session.signIn();
    expect(session.get()).toMatchObject({ phase: "signedOut", error: message });
    expect(keyring.has(SESSION_KEY)).toBe(false);
  });

  it("shows the token endpoint's message, and the native listener's own text", async () => {
    nativeSignIn((r, s) => `${r}?code=abc&state=${s}`);
    platform.route("POST /signin/oauth2/token", () => ({ status: 400, json: { error: "invalid_grant" } }));
    const { session } = makeSession();
    await session.signIn();
    expect(session.get().error).toBe("invalid_grant");
    platform.route("POST /signin/oauth2/token", () => ({ status: 502, text: "bad gateway" }));
    await session.signIn();
    expect(session.get().error).toBe("token request failed (502)");
    bridge.command("loopback_listen", () => {
      throw "address in use";
    });
    await session.signIn();
    expect(session.get().error).toBe("address in use");
    nativeSignIn(() => "unused");
    bridge.command("loopback_wait", () => {
      throw "no sign-in arrived within 300 s";
    });
    await session.signIn();
    expect(session.get()).toMatchObject({ phase: "signedOut", error: "no sign-in arrived within 300 s" });
    platform.route("POST /signin/oauth2/token", (req) => platform.tokenAnswer(new URLSearchParams(req.body)));
  });

  it("Cancel stops waiting for the browser without a message; the next try reuses the listener", async () => {
    let answer!: (url: string) => void;
    nativeSignIn(() => "unused");
    bridge.command("loopback_wait", () => new Promise<string>((r) => (answer = r)));
    bridge.command("show_window", () => null);
    const { session } = makeSession();
    await session.start();
    const first = session.signIn();
    await flush();
    expect(session.get().phase).toBe("signingIn");
    session.cancelSignIn();
    await first;
    expect(session.get().phase).toBe("signedOut");
    expect(session.get().error).toBeUndefined();
    // Signing in again opens the browser at the same listener; when it hands back, the window comes forward.
    const second = session.signIn();
    await flush();
    expect(bridge.callsOf("loopback_listen")).toHaveLength(1);
    expect(opened).toHaveLength(2);
    expect(new URL(opened[1]).searchParams.get("state")).toBe("state-1");
    answer("http://localhost:5190/auth/callback?code=abc&state=state-1");
    await second;
    expect(session.get().phase).toBe("signedIn");
    expect(bridge.callsOf("show_window")).toHaveLength(1);
  });

  it("a wait begun without a Cancel of its own (the account menu's) ends by the session's, on any screen", async () => {
    nativeSignIn(() => "unused");
    bridge.command("loopback_wait", () => new Promise<string>(() => {}));
    const { session } = makeSession();
    await session.start();
    const waiting = session.signIn();
    await flush();
    expect(session.get().phase).toBe("signingIn");
    session.cancelSignIn();
    await waiting;
    expect(session.get().phase).toBe("signedOut");
    expect(session.get().error).toBeUndefined();
    // With nothing under way, it does nothing.
    session.cancelSignIn();
    expect(session.get().phase).toBe("signedOut");
  });

  it("a listener that gave up after a Cancel is not reused: the next sign-in binds a new one", async () => {
    let giveUp!: (error: string) => void;
    nativeSignIn(() => "unused");
    bridge.command("loopback_wait", () => new Promise<string>((_, reject) => (giveUp = reject)));
    const { session } = makeSession();
    const first = session.signIn();
    await flush();
    session.cancelSignIn();
    await first;
    giveUp("no sign-in arrived within 300 s");
    await flush();
    nativeSignIn((r, s) => `${r}?code=abc&state=${s}`);
    await session.signIn();
    expect(session.get()).toMatchObject({ phase: "signedIn" });
    expect(bridge.callsOf("loopback_listen")).toHaveLength(2);
  });

  it("when no browser opens, says so in a sentence instead of the opener's output", async () => {
    nativeSignIn((r, s) => `${r}?code=abc&state=${s}`);
    bridge.plugin("plugin:opener|open_url", ({ url }) => {
      throw `xdg-open: no method available for opening '${url}'`;
    });
    const { session } = makeSession();
    await session.signIn();
    expect(session.get().error).toBe(
      "Merovant Vistrel couldn’t open a web browser for the sign-in. Set a default browser in your system settings, then sign in again.",
    );
    expect(session.get().error).not.toContain("oauth2");
  });

  it("outside the app the sign-in fails at once with the failed call's text", async () => {
    asBrowser();
    const { session } = makeSession();
    await session.start();
    expect(session.get().phase).toBe("signedOut");
    await session.signIn();
    expect(session.get()).toMatchObject({ phase: "signedOut", error: "Only in the desktop app." });
  });
});

describe("access token and refresh", () => {
  const save = (t: object) => keyring.set(SESSION_KEY, JSON.stringify(t));

  it("an expired token with a refresh token counts as signed in and is refreshed once for two callers", async () => {
    save({ accessToken: "old", refreshToken: "r1", expiresAt: clock.now() - 1 });
    const store = new TokenStore(deps());
    expect(await store.isSignedIn()).toBe(true);
    const [a, b] = await Promise.all([store.accessToken(), store.accessToken()]);
    expect(a).toBe(b);
    expect(platform.seen("POST /signin/oauth2/token")).toHaveLength(1);
    // The answer had no refresh token: the old one is kept.
    expect(stored().refreshToken).toBe("r1");
  });

  it("a refresh after the last one ended, or a forced one, asks the platform again", async () => {
    save({ accessToken: "a", refreshToken: "r1", expiresAt: clock.now() - 1 });
    const store = new TokenStore(deps());
    await store.refresh();
    await store.accessToken(true);
    expect(platform.seen("POST /signin/oauth2/token")).toHaveLength(2);
    const asked = new URLSearchParams(platform.seen("POST /signin/oauth2/token")[0].body);
    expect(Object.fromEntries(asked)).toMatchObject({ grant_type: "refresh_token", refresh_token: "r1" });
  });

  it.each([
    ["more than 120 s left: the stored token", 120_001, 0],
    ["120 s left: refreshed", 120_000, 1],
  ])("%s", async (_n, left, refreshes) => {
    save({ accessToken: "keep", refreshToken: "r1", expiresAt: clock.now() + left });
    await new TokenStore(deps()).accessToken();
    expect(platform.seen("POST /signin/oauth2/token")).toHaveLength(refreshes);
  });

  it("without a refresh token near its end the session is dropped and the window signed out", async () => {
    save({ accessToken: "a", expiresAt: clock.now() + 600_000 });
    const { session } = makeSession();
    await session.start();
    expect(session.get().phase).toBe("signedIn");
    clock.advance(500_000);
    await expect(session.token()).rejects.toBeInstanceOf(SignedOutError);
    expect(platform.seen("POST /signin/oauth2/token")).toHaveLength(0);
    expect(keyring.has(SESSION_KEY)).toBe(false);
    expect(session.get()).toMatchObject({ phase: "signedOut", error: SESSION_EXPIRED });
  });

  it("a token asked for while no session is stored fails without an expiry message", async () => {
    const { session } = makeSession();
    await session.start();
    await expect(session.token()).rejects.toBeInstanceOf(SignedOutError);
    expect(session.get().phase).toBe("signedOut");
    expect(session.get().error).toBeUndefined();
  });

  it("no refresh token and expired at start: signed out without an error", async () => {
    save({ accessToken: "a", expiresAt: clock.now() - 1 });
    const { session } = makeSession();
    await session.start();
    expect(session.get().phase).toBe("signedOut");
    expect(session.get().error).toBeUndefined();
  });

  it.each([
    [400, "dropped", true],
    [401, "dropped", true],
    [200, "kept", false],
    [429, "kept", false],
    [499, "dropped", true],
    [503, "kept", false],
  ])("a refresh refused with %s: the record is %s", async (status, _w, dropped) => {
    save({ accessToken: "a", refreshToken: "r1", expiresAt: clock.now() - 1 });
    platform.route("POST /signin/oauth2/token", () => ({ status, json: { error: "nope" } }));
    const store = new TokenStore(deps());
    const error = await store.accessToken().catch((e) => e);
    expect(error instanceof SignedOutError).toBe(dropped);
    expect(keyring.has(SESSION_KEY)).toBe(!dropped);
    platform.route("POST /signin/oauth2/token", (req) => platform.tokenAnswer(new URLSearchParams(req.body)));
  });

  it("a sign-out while the keyring is first read is not undone by the refresh that read was for", async () => {
    save({ accessToken: "a", refreshToken: "r1", expiresAt: clock.now() - 1 });
    const store = new TokenStore(deps());
    const asking = store.accessToken().catch((e) => e);
    await store.signOut();
    expect(await asking).toBeInstanceOf(SignedOutError);
    expect(platform.seen("POST /signin/oauth2/token")).toHaveLength(0);
    expect(keyring.has(SESSION_KEY)).toBe(false);
  });

  it("a refresh answered after sign-out saves nothing", async () => {
    save({ accessToken: "a", refreshToken: "r1", expiresAt: clock.now() - 1 });
    let release: (() => void) | undefined;
    platform.route("POST /signin/oauth2/token", async (req) => {
      await new Promise<void>((r) => (release = r));
      return platform.tokenAnswer(new URLSearchParams(req.body));
    });
    const store = new TokenStore(deps());
    const pending = store.accessToken().catch((e) => e);
    // The refresh has reached the platform, which holds its answer.
    await until(() => release !== undefined);
    await store.signOut();
    release!();
    expect(await pending).toBeInstanceOf(SignedOutError);
    expect(keyring.has(SESSION_KEY)).toBe(false);
    expect(new URLSearchParams(platform.seen("POST /signin/oauth2/revoke")[0].body).get("token")).toBe("r1");
    platform.route("POST /signin/oauth2/token", (req) => platform.tokenAnswer(new URLSearchParams(req.body)));
  });

  it.each([
    ["exp claim", { access_token: fakeJwt({ exp: 2_000_000_000 }) }, 2_000_000_000_000],
    ["expires_in", { access_token: "opaque", expires_in: 60 }, 60_000],
    ["neither: one hour", { access_token: fakeJwt({ exp: "soon" }) }, 3_600_000],
  ])("expiry from %s", async (_n, answer, expected) => {
    save({ accessToken: "a", refreshToken: "r1", expiresAt: clock.now() - 1 });
    platform.route("POST /signin/oauth2/token", () => ({ json: answer }));
    const now = clock.now();
    await new TokenStore(deps()).refresh();
    expect(stored().expiresAt).toBe(expected > 1e12 ? expected : now + expected);
    platform.route("POST /signin/oauth2/token", (req) => platform.tokenAnswer(new URLSearchParams(req.body)));
  });
});

describe("session phases", () => {
  const signedIn = () =>
    keyring.set(SESSION_KEY, JSON.stringify({ accessToken: "a", refreshToken: "r", expiresAt: clock.now() + 3_600_000 }));

  it.each([
    ["active subscription", "active", "signedIn", "workspace"],
    ["trialing subscription", "trialing", "signedIn", "workspace"],
    ["no subscription", "canceled", "onboarding", "subscribe"],
  ])("%s", async (_n, status, phase, step) => {
    signedIn();
    platform.subscriptionStatus = status;
    const { session } = makeSession();
    await session.start();
    expect(session.get()).toMatchObject({ phase, onboardingStep: step });
    const cookie = platform.seen("GET /core/api/subscriptions/available")[0].headers.cookie;
    expect(cookie).toBe("access_token=a; org_uuid=aaaaaaaa000000000000000000000001");
  });

  it.each([
    ["a set-up still to do", { pending: ["aaaaaaaa000000000000000000000001"], skipped: [] }, "onboarding", "setup"],
    ["a set-up stored in the platform's form", { pending: ["AAAAAAAA-0000-0000-0000-000000000001"] }, "onboarding", "setup"],
    [
      "a set-up skipped",
      { pending: ["aaaaaaaa000000000000000000000001"], skipped: ["AAAAAAAA000000000000000000000001"] },
      "signedIn",
      "workspace",
    ],
    ["another organization's set-up", { pending: ["bbbbbbbb000000000000000000000002"], skipped: [] }, "signedIn", "workspace"],
  ])("an active subscription with %s", async (_n, setup, phase, step) => {
    signedIn();
    localStorage.setItem("vistrel.onboarding.setup", JSON.stringify(setup));
    const { session } = makeSession();
    await session.start();
    expect(session.get()).toMatchObject({ phase, onboardingStep: step });
  });

  it.each([
    [402, { message: "No active subscription for this workspace" }, "onboarding", "subscribe"],
    [401, { error: "Authentication required" }, "onboarding", "subscribe"],
    [500, { message: "billing is down" }, "signedIn", "workspace"],
  ])("billing answering %s", async (status, json, phase, step) => {
    signedIn();
    platform.route("GET /core/api/subscriptions/available", () => ({ status, json }));
    const { session } = makeSession();
    await session.start();
    expect(session.get()).toMatchObject({ phase, onboardingStep: step });
    platform.route("GET /core/api/subscriptions/available", () => ({
      json: { platform: { current_subscription: { status: platform.subscriptionStatus } } },
    }));
  });

  it("leaving the set-up step enters the main view, and the next start goes straight in", async () => {
    signedIn();
    localStorage.setItem("vistrel.onboarding.setup", JSON.stringify({ pending: ["aaaaaaaa000000000000000000000001"], skipped: [] }));
    const first = makeSession().session;
    await first.start();
    expect(first.get()).toMatchObject({ phase: "onboarding", onboardingStep: "setup", onboardingAccount: { email: "ada@example.com" } });
    first.enterMainView();
    expect(first.get()).toMatchObject({ phase: "signedIn", onboardingStep: "workspace", onboardingAccount: null });
    await vi.waitFor(() => expect(platform.seen("POST /wf/api/workflows/start").length).toBeGreaterThan(0));
    first.enterMainView();
    expect(JSON.parse(localStorage.getItem("vistrel.onboarding.setup")!)).toEqual({
      pending: ["aaaaaaaa000000000000000000000001"],
      skipped: ["aaaaaaaa000000000000000000000001"],
    });
    first.didSignOut();
    const next = makeSession().session;
    await next.start();
    expect(next.get()).toMatchObject({ phase: "signedIn", onboardingStep: "workspace" });
  });

  it("an account without organization goes to the workspace step", async () => {
    signedIn();
    const saved = platform.identity;
    platform.identity = { ...saved, organization: {} as never };
    const { session } = makeSession();
    await session.start();
    expect(session.get()).toMatchObject({ phase: "onboarding", onboardingStep: "workspace", identity: null });
    expect(session.get().onboardingAccount?.email).toBe("ada@example.com");
    platform.identity = saved;
  });

  it.each([
    ["without organization", "workspace", {}],
    ["without a subscription", "subscribe", { uuid: "AAAAAAAA-0000-0000-0000-000000000001", name: "Analytical Engines" }],
  ])("an account %s whose answer names no email takes the sign-in's", async (_n, step, organization) => {
    keyring.set(
      SESSION_KEY,
      JSON.stringify({
        accessToken: "a",
        idToken: fakeJwt({ email: "ada@signin.example" }),
        refreshToken: "r",
        expiresAt: clock.now() + 3_600_000,
      }),
    );
    const saved = platform.identity;
    platform.identity = { user: { ...saved.user, email: "" }, organization: organization as never };
    platform.subscriptionStatus = "canceled";
    const { session } = makeSession();
    await session.start();
    expect(session.get()).toMatchObject({ phase: "onboarding", onboardingStep: step, onboardingAccount: { email: "ada@signin.example" } });
    platform.identity = saved;
  });

  it("a 401 from the identity signs the window out without a retry", async () => {
    signedIn();
    platform.route("GET /core/api/auth/me", () => ({ status: 401, json: {} }));
    const { session } = makeSession();
    await session.start();
    expect(session.get()).toMatchObject({ phase: "signedOut", error: SESSION_EXPIRED });
    expect(platform.seen("GET /core/api/auth/me")).toHaveLength(1);
    platform.route("GET /core/api/auth/me", () => ({ json: platform.identity }));
  });

  it("another identity failure still enters the main view, with an error toast that says what to do, never stored", async () => {
    signedIn();
    platform.route("GET /core/api/auth/me", () => ({ status: 500, json: { message: "database down" } }));
    const { session, toasts } = makeSession();
    await session.start();
    expect(session.get().phase).toBe("signedIn");
    expect(session.get().error).toBeUndefined();
    expect(toasts.get().map((t) => [t.kind, t.text])).toEqual([
      ["error", "Couldn’t read your account: Merovant had a problem on its side. Retry in a few minutes."],
    ]);
    session.update({ error: "later failure", notice: "fyi" });
    expect(session.get().error).toBeUndefined();
    expect(toasts.get().map((t) => t.text)).toEqual([
      "Couldn’t read your account: Merovant had a problem on its side. Retry in a few minutes.",
      "later failure",
      "fyi",
    ]);
    platform.route("GET /core/api/auth/me", () => ({ json: platform.identity }));
  });

  it.each<[string, { text?: string; json?: unknown }]>([
    ["a captive portal's page", { text: "<html><body>Accept the terms to use the Wi-Fi</body></html>" }],
    ["a JSON text", { json: "ok" }],
    ["an object that names nobody", { json: { status: "ok" } }],
  ])("an identity answer of 200 with %s keeps the window, says so, and the tick asks again", async (_n, reply) => {
    signedIn();
    platform.route("GET /core/api/auth/me", () => ({ status: 200, ...reply }));
    const { session, toasts } = makeSession();
    await session.start();
    expect(session.get()).toMatchObject({ phase: "signedIn", identity: null, onboardingAccount: null });
    expect(toasts.get().map((t) => [t.kind, t.text])).toEqual([
      ["error", "Couldn’t read your account: Merovant had a problem on its side. Retry in a few minutes."],
    ]);
    platform.route("GET /core/api/auth/me", () => ({ json: platform.identity }));
    session.tick();
    await until(() => session.get().identity !== null);
    expect(session.get()).toMatchObject({ phase: "signedIn", identity: { organizationName: "Analytical Engines" } });
  });

  it("sign-out asked for by the person shows no expiry message and ends the browser session", async () => {
    signedIn();
    const { session } = makeSession();
    await session.start();
    await session.signOut();
    await flush();
    expect(session.get().phase).toBe("signedOut");
    expect(session.get().error).toBeUndefined();
    expect(keyring.has(SESSION_KEY)).toBe(false);
    expect(opened.some((u) => u.includes("/signin/logout?client_id="))).toBe(true);
    expect(session.auth.epoch).toBe(1);
  });

  it("sign-out leaves nothing of the person: the state is the initial one but for what is not theirs", () => {
    const { session } = makeSession();
    const person: Required<AppState> = {
      phase: "signedIn",
      identity: {
        userUuid: "u1",
        email: "ada@example.com",
        name: "Ada",
        organizationUuid: "o1",
        org: orgId("o1"),
        organizationName: "Engines",
      },
      accessToken: "a",
      error: "Something failed.",
      signInAddress: "https://example.com/signin",
      board: { ...emptyBoard(), decisionsTotal: 3, loaded: ["Pipelines"] },
      hasLoaded: true,
      refreshing: true,
      userRefreshing: true,
      liveConnected: true,
      onboardingAccount: { userUuid: "u1", email: "ada@example.com", name: "Ada" },
      onboardingStep: "setup",
      organizations: [{ uuid: "o1", id: orgId("o1"), name: "Engines" }],
      workflowOrgUuid: orgId("o1"),
      orgSwitching: "available",
      globalOrgUuid: orgId("o1"),
      busyDecisions: ["d1"],
      busySessions: ["s1"],
      stopRequested: ["s1"],
      inspectorGeneration: 7,
    };
    // Every field differs from the initial state, so any of them that outlived the sign-out shows.
    for (const [field, value] of Object.entries(person)) expect(value, field).not.toEqual(initialState()[field as keyof AppState]);
    session.patch(person);
    session.didSignOut();
    const survivors = { signInAddress: person.signInAddress, inspectorGeneration: person.inspectorGeneration };
    expect(session.get()).toStrictEqual({ ...initialState(), phase: "signedOut", ...survivors });
  });
});

describe("workflow client", () => {
  const client = () => {
    keyring.set(SESSION_KEY, JSON.stringify({ accessToken: "a", refreshToken: "r", expiresAt: clock.now() + 3_600_000 }));
    const store = new TokenStore(deps());
    return new WorkflowClient(
      (u, i) => httpFetch(u, i),
      (f) => store.accessToken(f),
      clock,
      () => "org-1",
    );
  };

  it("starts, polls every second until terminal, and resolves to the state data", async () => {
    platform.workflow("data.things.list", () => [
      { is_terminal: false },
      { is_terminal: false },
      { is_terminal: true, state_data: { n: 3 } },
    ]);
    const run = client().run("data.things.list", { a: 1 });
    for (let i = 0; i < 4; i++) {
      await flush(20);
      clock.advance(1_000);
    }
    expect(await run).toEqual({ n: 3 });
    const start = platform.seen("POST /wf/api/workflows/start")[0];
    expect(JSON.parse(start.body)).toEqual({
      workflow_type: "data.things.list",
      initial_data: { a: 1 },
      triggered_by: "api",
      wait_ms: 20000,
    });
    expect(start.headers["x-merovant-organization"]).toBe("org-1");
  });

  it.each([
    ["a failure reason", { is_terminal: true, terminal_status: "failed", state_data: { reason: "no rights" } }, "no rights"],
    ["no reason", { is_terminal: true, terminal_status: "failed" }, "workflow failed"],
    ["no workflow id", { is_terminal: false, workflow_id: null }, "response had no workflow_id"],
  ])("fails with %s", async (_n, step, message) => {
    platform.workflow("x.fail", () => ({ reply: true, json: step }));
    const run = client()
      .run("x.fail", {})
      .catch((e: Error) => e);
    await flush(20);
    clock.advance(1_000);
    expect(((await run) as Error).message).toBe(message);
  });

  it("a request the native fetch could not make fails as the page's fetch does, with a TypeError", async () => {
    const unreachable = "error sending request for url (https://workflows.test/api/workflows/start)";
    const offline = new WorkflowClient(
      () => Promise.reject(unreachable),
      async () => "a",
      clock,
    );
    const failure = await offline.start("x", {}).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TypeError);
    expect((failure as TypeError).message).toBe(unreachable);
    // A cancelled request keeps its own failure.
    const controller = new AbortController();
    controller.abort();
    const cancelled = await sendRequest(() => Promise.reject("Request cancelled"), "https://x.test/", { signal: controller.signal }).catch(
      (e: unknown) => e,
    );
    expect(cancelled).toBe("Request cancelled");
  });

  it("a 401 is retried once with a forced refresh; a second 401 stands", async () => {
    platform.route("POST /wf/api/workflows/start", () => ({ status: 401, json: {} }));
    await expect(client().start("x", {})).rejects.toThrow("HTTP 401");
    expect(platform.seen("POST /wf/api/workflows/start")).toHaveLength(2);
    expect(platform.seen("POST /signin/oauth2/token")).toHaveLength(1);
  });
});

describe("answers after sign-out", () => {
  it("an identity that arrives after the person signed out leaves the window signed out", async () => {
    keyring.set(SESSION_KEY, JSON.stringify({ accessToken: "a", refreshToken: "r", expiresAt: clock.now() + 3_600_000 }));
    let release: (() => void) | undefined;
    platform.route("GET /core/api/auth/me", async () => {
      await new Promise<void>((r) => (release = r));
      return { json: platform.identity };
    });
    const { session } = makeSession();
    const starting = session.start();
    // The identity has been asked for, and the platform holds its answer.
    await until(() => release !== undefined);
    await session.signOut();
    release!();
    await starting;
    expect(session.get()).toMatchObject({ phase: "signedOut", identity: null, accessToken: null });
    platform.route("GET /core/api/auth/me", () => ({ json: platform.identity }));
  });
});

describe("start with an unreadable keyring", () => {
  it.each([
    [
      "the keyring fails",
      () => {
        throw "org.freedesktop.Secret.Error.IsLocked";
      },
    ],
    ["the record is not JSON", () => "{oops"],
    ["the record lacks its token", () => JSON.stringify({ expiresAt: 1 })],
  ])("%s: signed out without an error", async (_n, answer) => {
    bridge.command("secure_get", answer as () => string);
    const { session } = makeSession();
    await session.start();
    expect(session.get().phase).toBe("signedOut");
    expect(session.get().error).toBeUndefined();
  });
});

describe("features that load after the first screen", () => {
  function lateParts(heard: string[], inChats = false) {
    let release!: () => void;
    const arrived = new Promise<void>((resolve) => (release = resolve));
    let attached = false;
    const session: AppSession = new AppSession({
      tokens: new TokenStore(deps()),
      fetch: (u, i) => httpFetch(u, i),
      toasts: new ToastQueue(clock),
      clock,
      startTicks: () => () => {},
      view: { startsInChats: () => inChats, organizationLeft: () => {}, signedOut: () => {} },
      parts: {
        ready: () => attached,
        load: () =>
          arrived.then(() => {
            if (attached) return;
            attached = true;
            // What a feature composed now hears from here on (navigation follows the phase).
            session.phaseChanged.on((phase) => heard.push(`phase ${phase}`));
            session.attach([{ name: "late", sessionStarting: () => heard.push("starting") }]);
          }),
      },
    });
    made.add(session);
    return { session, release };
  }

  it("a sign-in enters its session once the parts attached", async () => {
    nativeSignIn((redirect, state) => `${redirect}?code=abc&state=${state}`, true);
    const heard: string[] = [];
    const { session, release } = lateParts(heard);
    await session.start();
    expect(session.get().phase).toBe("signedOut");
    const signingIn = session.signIn();
    await vi.waitFor(() => expect(stored()).not.toBeNull());
    await flush();
    expect(session.get().phase).toBe("signingIn");
    expect(heard).toEqual([]);
    release();
    await signingIn;
    expect(heard).toEqual(["starting", "phase signedIn"]);
    expect(session.get().phase).toBe("signedIn");
  });

  it.each([
    ["an account that may enter is let in", 200, { phase: "signedIn" }, ["starting", "phase signedIn"]],
    [
      "a session the platform refuses ends at the sign-in screen",
      401,
      { phase: "signedOut", error: SESSION_EXPIRED },
      ["starting", "phase signedOut"],
    ],
  ])("a stored session asks who is signed in while the parts load; %s once they attached", async (_, status, state, heardAfter) => {
    keyring.set(SESSION_KEY, JSON.stringify({ accessToken: "a", refreshToken: "r", expiresAt: clock.now() + 3_600_000 }));
    if (status === 401) platform.route("GET /core/api/auth/me", () => ({ status: 401, json: {} }));
    try {
      const heard: string[] = [];
      const { session, release } = lateParts(heard);
      const starting = session.start();
      // Both reads that decide where the window goes are answered before the parts are here.
      await vi.waitFor(
        () => expect(platform.seen(status === 401 ? "GET /core/api/auth/me" : "GET /core/api/subscriptions/available")).toHaveLength(1),
        {
          timeout: 10_000,
        },
      );
      await flush();
      expect(session.get().phase).toBe("launching");
      expect(heard).toEqual([]);
      release();
      await starting;
      expect(session.get()).toMatchObject(state);
      expect(heard).toEqual(heardAfter);
    } finally {
      platform.route("GET /core/api/auth/me", () => ({ json: platform.identity }));
    }
  });

  it("a window kept in app chats only is signed out once the parts attached, so the chats hear it", async () => {
    const heard: string[] = [];
    const { session, release } = lateParts(heard, true);
    const starting = session.start();
    await flush();
    expect(session.get().phase).not.toBe("signedOut");
    release();
    await starting;
    expect(heard).toEqual(["phase signedOut"]);
  });
});
