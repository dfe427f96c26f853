// The browser sign-in in the real program, end to end: the web interface asks for a PKCE pair
// and a loopback listener, opens the authorize page through the desktop's opener (a stand-in
// browser on PATH that follows the fake sign-in service's redirect back to the listener),
// exchanges the code at the fake platform and keeps the tokens in the real keyring. A restarted
// program is still signed in; signing out from the account menu removes the keyring record.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";

import { loadFakePlatform, servePlatform } from "./fake_platform.mjs";
import { programSecret, startKeyring, watchKeyringCalls } from "./keyring.mjs";
import { button, click, recordOpener, reload, waitFor, waitForText } from "./page_ui.mjs";
import { roomProcesses } from "./running_program.mjs";
import { startApp, WAIT_LIMIT_MS } from "./webdriver.mjs";

const CLIENT_ID = "merovantvistreldesktop0001";
const CODE = "code-e2e-7Hq";

// The stand-in browser: notes the address, then loads it the way a browser would, following
// redirects (the sign-in service's redirect lands on the program's loopback listener), and
// keeps the address and the page it ended on.
const openedUrls = recordOpener("signin", {
  then: (room) =>
    `exec curl -sS --noproxy '*' -o '${path.join(room, "shown.txt")}' -w '%{url_effective}\\n%{http_code}\\n' -L --max-redirs 3 --max-time 10 "$1" > '${path.join(room, "shown.txt")}.where'\n`,
});
const shown = path.join(openedUrls.room, "shown.txt");

const base64url = (bytes) => Buffer.from(bytes).toString("base64url");

let keyring;
let platform;
let app;
// What the sign-in service handed out at the authorize step, to check the exchange against.
let issued = null;
// The members the authorize page puts on its redirect; by default the code and the same state.
let redirectWith = (state) => ({ code: CODE, state });

before(async () => {
  keyring = await startKeyring();
  const { FakePlatform } = await loadFakePlatform();
  platform = new FakePlatform();
  // The authorize page signs the person in at once and sends the browser back with a code.
  platform.route("GET /signin/oauth2/authorize", (req) => {
    const q = req.query;
    issued = { redirectUri: q.get("redirect_uri"), challenge: q.get("code_challenge"), state: q.get("state") };
    const back = new URL(q.get("redirect_uri"));
    for (const [name, value] of Object.entries(redirectWith(q.get("state")))) back.searchParams.set(name, value);
    return { status: 302, headers: { location: back.href }, text: "" };
  });
  // The token endpoint checks the exchange as the real service does: the code it issued, the
  // same redirect URI and the verifier of the challenge.
  const tokens = platform.routes.get("POST /signin/oauth2/token");
  platform.route("POST /signin/oauth2/token", (req) => {
    const form = new URLSearchParams(req.body);
    if (form.get("grant_type") === "authorization_code") {
      const verifier = form.get("code_verifier") ?? "";
      const ok = issued && form.get("code") === CODE && form.get("client_id") === CLIENT_ID &&
        form.get("redirect_uri") === issued.redirectUri &&
        base64url(createHash("sha256").update(verifier).digest()) === issued.challenge;
      if (!ok) return { status: 400, json: { error: "invalid_grant" } };
    }
    return tokens(req);
  });
  platform.route("GET /signin/logout", () => ({ status: 200, text: "signed out" }));
  await servePlatform(platform);
  app = await startApp();
  // Only the web interface built for tests signs in at the fake platform, wherever it listens.
  const note = `Opens ${new URL(platform.origin).host} in your browser`;
  const built = await app.until(async () => {
    const text = await app.execute("return document.body.innerText;");
    return text.includes("Sign in with Merovant") && { forTests: text.includes(note) };
  });
  if (!built.forTests) {
    throw new Error("the page does not sign in at the test's fake platform: the program needs its test hooks " +
      "and a web interface built for tests (configure the build with -DVISTREL_WEB_DIST=<repo>/web/dist-test " +
      "after `npm run build:test` in web/)");
  }
});

after(async () => {
  await app?.stop();
  await platform?.stop();
  keyring?.stop();
  rmSync(openedUrls.room, { recursive: true, force: true });
});

// The signed-in shell: the organization and the person from the fake platform's identity.
async function assertSignedIn() {
  await waitFor(app, "//nav[@aria-label='Sections']");
  await waitFor(app, "//*[contains(@class,'org-name') and normalize-space(.)='Analytical Engines']");
  // The name sits beside the avatar, shown or not by the window's width.
  assert.equal(await app.execute("return document.querySelector('.account-button').textContent;"), "AAda Lovelace");
}

test("a browser answer that is refused, tampered with or without a code leaves the program signed out", async () => {
  // English texts for the steps below; the sign-in screen itself is the same in every language.
  await app.execute("localStorage.setItem('desktop.locale', 'en');");
  await reload(app);
  const cases = [
    { redirect: (state) => ({ code: CODE, state: `${state}x` }), shown: "Sign-in state mismatch — please try again." },
    { redirect: (state) => ({ error: "access_denied", error_description: "The person declined.", state }), shown: "The person declined." },
    { redirect: (state) => ({ error: "access_denied", state }), shown: "access_denied" },
    { redirect: (state) => ({ state }), shown: "The sign-in page returned no code." },
  ];
  for (const c of cases) {
    redirectWith = c.redirect;
    await click(app, button("Sign in with Merovant"));
    await app.until(async () => (await app.execute(
      "return document.querySelector('.alert-detail')?.textContent ?? null;")) === c.shown)
      .catch(async (e) => {
        throw new Error(`expected "${c.shown}"; the page shows:\n${await app.execute("return document.body.innerText;")}`, { cause: e });
      });
    await waitFor(app, button("Sign in with Merovant"));
  }
  redirectWith = (state) => ({ code: CODE, state });
  assert.equal(openedUrls().length, cases.length);
  assert.equal(platform.seen("POST /signin/oauth2/token").length, 0);
  assert.equal(programSecret("cognito.session"), null);
});

test("the browser sign-in completes through the loopback listener and keeps the tokens in the keyring", async () => {
  const earlier = openedUrls().length;
  await click(app, button("Sign in with Merovant"));
  await assertSignedIn();

  // One more authorize page, opened with the PKCE challenge, a fresh state and a loopback redirect.
  const urls = openedUrls();
  assert.equal(urls.length, earlier + 1);
  const authorize = new URL(urls.at(-1));
  assert.equal(`${authorize.origin}${authorize.pathname}`, `${platform.origin}/signin/oauth2/authorize`);
  const q = authorize.searchParams;
  assert.deepEqual([...q.keys()],
    ["response_type", "client_id", "redirect_uri", "scope", "state", "code_challenge", "code_challenge_method"]);
  assert.equal(q.get("response_type"), "code");
  assert.equal(q.get("client_id"), CLIENT_ID);
  assert.ok(["http://localhost:5190/auth/callback", "http://localhost:5174/auth/callback"].includes(q.get("redirect_uri")));
  assert.equal(q.get("scope"), "openid email profile");
  assert.equal(q.get("code_challenge_method"), "S256");
  assert.match(q.get("code_challenge"), /^[A-Za-z0-9_-]{43}$/);
  assert.match(q.get("state"), /^[A-Za-z0-9_-]{22}$/);

  // The browser ended on the listener's page at the redirect address, with the code and state.
  const [landed, status] = readFileSync(`${shown}.where`, "utf8").split("\n");
  assert.equal(status, "200");
  const back = new URL(landed);
  assert.equal(`${back.origin}${back.pathname}`, q.get("redirect_uri"));
  assert.equal(back.searchParams.get("code"), CODE);
  assert.equal(back.searchParams.get("state"), q.get("state"));
  assert.match(readFileSync(shown, "utf8"), /Signed in\. You can close this tab and return to Merovant Vistrel\./);

  // The exchange happened once, with the verifier (the route above refuses anything else).
  const exchanges = platform.seen("POST /signin/oauth2/token");
  assert.equal(exchanges.length, 1);
  assert.equal(new URLSearchParams(exchanges[0].body).get("grant_type"), "authorization_code");

  // The record in the real keyring, members in their order; no token in local storage.
  const record = JSON.parse(programSecret("cognito.session"));
  assert.deepEqual(Object.keys(record), ["accessToken", "idToken", "refreshToken", "expiresAt"]);
  assert.equal(record.refreshToken, "refresh-1");
  assert.ok(record.expiresAt > Date.now());
  const stored = await app.execute("return JSON.stringify({ ...localStorage });");
  assert.ok(!stored.includes(record.accessToken) && !stored.includes(record.refreshToken));
  // The platform was asked who this is with the new access token.
  const me = platform.seen("GET /core/api/auth/me");
  assert.ok(me.length > 0);
  assert.equal(me.at(-1).headers.authorization, `Bearer ${record.accessToken}`);
});

test("a restarted program is still signed in without another browser round", async () => {
  const binary = process.env.VISTREL_BINARY;
  const opens = openedUrls().length;
  const authorizations = platform.seen("GET /signin/oauth2/authorize").length;
  await app.stop();
  app = null;
  // The next launch must be a new program, not a message to the one still closing. (Other tests
  // may run the same program meanwhile, each in a room of its own.)
  const end = Date.now() + WAIT_LIMIT_MS;
  while (roomProcesses(binary).length > 0) {
    if (Date.now() > end) throw new Error("the program did not end with its session");
    await sleep(50);
  }
  const watch = await watchKeyringCalls();
  app = await startApp();
  await assertSignedIn();
  // The record is read from the keyring once: the page takes the read the program started as the
  // document started, rather than asking the keyring again.
  // (Other records the features keep may be read by then too, the more so on a busy machine.)
  const searches = (await watch.calls()).filter(({ member, args }) => member === "SearchItems" && args.includes('"cognito.session"'));
  assert.equal(searches.length, 1, JSON.stringify(searches));
  assert.equal(openedUrls().length, opens);
  assert.equal(platform.seen("GET /signin/oauth2/authorize").length, authorizations);
  assert.equal(platform.seen("POST /signin/oauth2/token").length, 1);
});

test("signing out from the account menu removes the keyring record and revokes the refresh token", async () => {
  const opensBefore = openedUrls().length;
  await click(app, "//button[contains(@class,'account-button')]");
  await click(app, button("Sign out"));
  await waitFor(app, button("Sign in with Merovant"));
  await app.until(async () => programSecret("cognito.session") === null);

  const revokes = await app.until(async () => {
    const seen = platform.seen("POST /signin/oauth2/revoke");
    return seen.length > 0 && seen;
  });
  assert.deepEqual(Object.fromEntries(new URLSearchParams(revokes[0].body)), { token: "refresh-1", client_id: CLIENT_ID });
  // The browser is sent to the sign-in service's logout, back to the web app afterwards.
  const logout = await app.until(async () => openedUrls().length > opensBefore && openedUrls().at(-1));
  const u = new URL(logout);
  assert.equal(`${u.origin}${u.pathname}`, `${platform.origin}/signin/logout`);
  assert.equal(u.searchParams.get("client_id"), CLIENT_ID);
  assert.equal(u.searchParams.get("logout_uri"), `${platform.origin}/web/auth/logout`);
  await waitForText(app, "Sign in with Merovant");
});
