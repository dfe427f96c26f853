// The built test page in Chromium under the program's policy: in a browser, and with a fake native side.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Server } from "node:http";
import type { Page } from "playwright-core";
import { FakeBridge } from "../src/test/fakeBridge";
import { channelIdOf } from "../src/native/bridge";
import { FakePlatform } from "../src/test/fakePlatform";
import { installFakeBridge, launch, watchConsole, type Browser } from "./browser";
import { servePage } from "./pageServer";

const DIST = new URL("../dist-test", import.meta.url).pathname;
const SHOTS = process.env.VISTREL_SCREENSHOTS;

let browser: Browser;
let site: { origin: string; server: Server };
let platform: FakePlatform;
let page: Page;
let problems: string[];

beforeAll(async () => {
  browser = await launch();
  site = await servePage(DIST);
  platform = await new FakePlatform().start();
});
afterAll(async () => {
  await browser?.close();
  site?.server.close();
  await platform?.stop();
});
beforeEach(async () => {
  page = await browser.context.newPage();
  problems = watchConsole(page);
  // What the program hands a test build's page as it starts: where the test's fake platform listens.
  await page.addInitScript((origin: string) => {
    (window as unknown as { __VISTREL_TEST_PLATFORM__: string }).__VISTREL_TEST_PLATFORM__ = origin;
  }, platform.origin);
});
afterEach(async () => {
  await page.close();
});

const shot = async (name: string) => {
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
};

/** A fake native side with a keyring, the loopback sign-in and an updater that offers `offer`. */
function desktop(options: { offer?: string | null } = {}) {
  const bridge = new FakeBridge();
  const keyring = new Map<string, string>();
  const opened: string[] = [];
  bridge.command("secure_get", ({ key }) => keyring.get(key) ?? null);
  bridge.command("secure_set", ({ key, value }) => (keyring.set(key, value), null));
  bridge.command("secure_delete", ({ key }) => (keyring.delete(key), null));
  bridge.command("pkce_pair", () => ({ verifier: "v".repeat(43), challenge: "c".repeat(43), state: "s1" }));
  bridge.command("loopback_listen", ({ redirectUris }) => ({ id: "L1", redirect_uri: redirectUris[0] }));
  bridge.command("loopback_wait", async () => {
    // The person finishes in the browser a moment later.
    await new Promise((r) => setTimeout(r, 150));
    return "http://localhost:5190/auth/callback?code=the-code&state=s1";
  });
  bridge.plugin("plugin:opener|open_url", ({ url }) => (opened.push(url), null));
  bridge.plugin("plugin:app|version", () => "0.1.69");
  bridge.plugin("plugin:app|framework_version", () => "1.0.0");
  bridge.plugin("plugin:window|set_theme", () => null);
  bridge.plugin("plugin:os|platform", () => "linux");
  bridge.plugin("plugin:os|version", () => "6.1.0");
  bridge.plugin("plugin:os|arch", () => "x86_64");
  bridge.plugin("plugin:window|start_dragging", () => null);
  bridge.plugin("plugin:resources|close", () => null);
  bridge.plugin("plugin:process|restart", () => null);
  bridge.plugin("plugin:dialog|message", () => true);
  let rid = 40;
  bridge.plugin("plugin:updater|check", () =>
    options.offer
      ? { rid: ++rid, version: options.offer, body: "Faster start.\nFixes.", date: "2026-12-10T09:30:00Z", currentVersion: "0.1.69" }
      : null,
  );
  bridge.plugin("plugin:updater|download_and_install", ({ onEvent }) => {
    const channel = bridge.channelWriter(channelIdOf(onEvent) ?? -1);
    channel.send({ event: "Started", data: { contentLength: 1000 } });
    channel.send({ event: "Progress", data: { chunkLength: 400 } });
    channel.send({ event: "Progress", data: { chunkLength: 600 } });
    channel.send({ event: "Finished" });
    channel.end();
    return null;
  });
  return { bridge, keyring, opened };
}

describe("in a browser", () => {
  it("starts signed out under the policy, and sign-in tells that it needs the desktop app", async () => {
    await page.goto(site.origin);
    await page.getByRole("button", { name: "Sign in with Merovant" }).waitFor();
    expect(await page.locator("html").getAttribute("data-platform")).toBe("linux");
    await shot("signin-browser");
    await page.getByRole("button", { name: "Sign in with Merovant" }).click();
    await page.getByText("Couldn’t sign in.").waitFor();
    await page.getByText("Details").click();
    expect(await page.locator(".alert-detail").textContent()).toBe("Only in the desktop app.");
    expect(problems).toEqual([]);
  });
});

describe("appearance in the browser", () => {
  it("follows a dark desktop, and the stored light setting over it", async () => {
    await page.emulateMedia({ colorScheme: "dark" });
    await page.goto(site.origin);
    await page.getByRole("button", { name: "Sign in with Merovant" }).click();
    await page.getByText("Details").click();
    expect(await page.locator("html").getAttribute("class")).toBe("dark");
    await shot("signin-dark");
    await page.evaluate(() => localStorage.setItem("desktop.appearance", "light"));
    await page.reload();
    await page.getByRole("button", { name: "Sign in with Merovant" }).waitFor();
    expect(await page.locator("html").getAttribute("class")).toBe("light");
    await page.evaluate(() => localStorage.clear());
  });
});

describe("in the desktop app", () => {
  it("signs in through the loopback listener and shows the main shell", async () => {
    const { bridge, keyring, opened } = desktop();
    await installFakeBridge(page, bridge);
    await page.goto(site.origin);
    await page.getByRole("button", { name: "Sign in with Merovant" }).click();
    await page.getByRole("navigation", { name: /Sections|Seções|Secciones/ }).waitFor();
    expect(await page.locator(".org-name").textContent()).toBe("Analytical Engines");
    expect(opened[0]).toContain("/signin/oauth2/authorize?response_type=code");
    expect(JSON.parse(keyring.get("cognito.session")!).refreshToken).toBeTruthy();
    // The app listens to application commands and checks for updates once at start.
    expect(bridge.listenerCount("menu://command")).toBe(1);
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1);
    // No token in local storage.
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(stored).not.toContain(JSON.parse(keyring.get("cognito.session")!).accessToken);
    await shot("shell");
    expect(problems).toEqual([]);
    bridge.close();
  });

  it("offers an update, installs it with progress and restarts", async () => {
    const { bridge, keyring } = desktop({ offer: "0.1.70" });
    keyring.set("cognito.session", JSON.stringify({ accessToken: "a", refreshToken: "r", expiresAt: Date.now() + 3_600_000 }));
    await installFakeBridge(page, bridge);
    await page.addInitScript(() => localStorage.setItem("desktop.locale", "en"));
    await page.goto(site.origin);
    await page.getByText("Vistrel 0.1.70 is ready").waitFor();
    await shot("update-banner");
    await page.getByRole("button", { name: "Install and restart" }).first().click();
    const sheet = page.getByRole("dialog");
    await sheet.getByText("Update to 0.1.70").waitFor();
    // The notes are markdown, drawn by the safe renderer (which loads when they are first shown).
    await sheet.locator(".notes p").waitFor();
    expect((await sheet.locator(".notes p").textContent())?.replace(/\s+/g, " ")).toBe("Faster start. Fixes.");
    expect(await sheet.locator("pre").count()).toBe(0);
    await shot("update-sheet");
    await sheet.getByRole("button", { name: "Install and restart" }).click();
    await expect.poll(() => bridge.callsOf("plugin:process|restart").length).toBe(1);
    expect(bridge.callsOf("plugin:updater|download_and_install")[0].args).toMatchObject({ rid: 41 });
    bridge.close();
  });

  it("follows application commands and keeps settings: theme, About, clearing cached data", async () => {
    const { bridge, keyring } = desktop();
    keyring.set("cognito.session", JSON.stringify({ accessToken: "a", refreshToken: "r", expiresAt: Date.now() + 3_600_000 }));
    await installFakeBridge(page, bridge);
    await page.addInitScript(() => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem("desktop.locale", "en");
      localStorage.setItem("nav.org1", JSON.stringify({ pinned: ["overview"] }));
      localStorage.setItem("layout.sidebar", "240");
      localStorage.setItem("app.mode", "vistrel");
    });
    await page.goto(site.origin);
    await page.getByRole("navigation", { name: "Sections" }).waitFor();

    bridge.emit("menu://command", "theme-light");
    await expect.poll(() => page.locator("html").getAttribute("class")).toContain("light");
    expect(bridge.callsOf("plugin:window|set_theme").at(-1)!.args).toEqual({ label: "main", value: "light" });

    bridge.emit("menu://command", "about");
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Settings · About Merovant Vistrel").waitFor();
    await dialog.getByText("Merovant Vistrel 0.1.69").waitFor();
    await dialog.getByText("You’re running the latest version.").waitFor();
    await dialog.getByText("System: linux 6.1.0 · x86_64").waitFor();
    await dialog.getByText("layout.").waitFor();
    await shot("about");
    await dialog.getByRole("button", { name: "Clear" }).click();
    const confirm = page.getByRole("alertdialog");
    await confirm.getByText("Clear this app’s cached data?").waitFor();
    await confirm.getByRole("button", { name: "Clear" }).click();
    // The appearance, the sidebar arrangement and the pane size: three stored settings.
    await page.getByText("Cleared 3 stored settings.").waitFor();
    // What Needs-you keeps per organization (the time last here) is no cached data: it stays.
    expect(await page.evaluate(() => Object.keys(localStorage).sort())).toEqual([
      "app.mode",
      "desktop.locale",
      "vistrel.attention.active.aaaaaaaa000000000000000000000001",
    ]);

    // Keyboard: Escape closes the dialog and focus comes back to the page.
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    expect(problems).toEqual([]);
    bridge.close();
  });

  it("keeps the live stream through the websocket plugin and refreshes on hints", async () => {
    const { bridge, keyring } = desktop();
    keyring.set("cognito.session", JSON.stringify({ accessToken: "live-token", refreshToken: "r", expiresAt: Date.now() + 3_600_000 }));
    const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });
    for (const w of ["staff.get-active-pipelines", "data.runner.list-groups", "data.runner.list-executions", "identity.user.whoami"]) {
      platform.workflow(w, () => done({}));
    }
    platform.workflow("identity.membership.query-by-user", () => done({ memberships: [] }));
    const sessionLists: number[] = [];
    platform.workflow("data.agents.list-sessions", () => (sessionLists.push(Date.now()), done({ sessions: [] })));
    let hintSent = 0;
    platform.onStreamConnect = (socket) => {
      socket.send(JSON.stringify({ type: "hello", organization_uuid: platform.identity.organization.uuid }));
      setTimeout(() => {
        hintSent = Date.now();
        socket.send(JSON.stringify({ type: "hint", entity: "sessions", workflow_type: "data.agents.start-session" }));
      }, 100);
      setTimeout(() => socket.send(JSON.stringify({ type: "hint", entity: "runners", workflow_type: "runner.claim-next" })), 100);
    };
    const bearer = `zunvek-bearer.${Buffer.from("live-token").toString("base64url")}`;
    // The stream clients of earlier tests (their bridges' sockets can still be connecting) are on
    // the same fake platform: this test's client is the first since it began that carries its token.
    const earlier = platform.streamClients.length;
    const ours = () => platform.streamClients.slice(earlier).find((c) => c.protocols.includes(bearer));
    await installFakeBridge(page, bridge);
    await page.goto(site.origin);
    await page.getByRole("navigation").waitFor();
    await expect.poll(() => ours() !== undefined).toBe(true);
    const client = ours()!;
    expect(client.path).toBe("/stream/streaming/org");
    expect(client.protocols).toEqual(["zunvek-org.v1", bearer, "zunvek-organization.aaaaaaaa000000000000000000000001"]);
    // The start refresh lists sessions twice (running and recent); the hint adds a second round,
    // 2 s after the page has it (the start refresh may come before or after the hint, as the
    // machine's load has it, so the wait is counted from the hint).
    await expect.poll(() => sessionLists.length).toBe(4);
    expect(hintSent).toBeGreaterThan(0);
    expect(sessionLists[2] - hintSent).toBeGreaterThanOrEqual(2_000);
    expect(problems).toEqual([]);
    platform.onStreamConnect = () => {};
    bridge.close();
  });

  it("sends a workspace without a subscription through onboarding, then into the main view", async () => {
    const { bridge, keyring } = desktop();
    keyring.set("cognito.session", JSON.stringify({ accessToken: "a", refreshToken: "r", expiresAt: Date.now() + 3_600_000 }));
    platform.subscriptionStatus = "past_due";
    await installFakeBridge(page, bridge);
    await page.addInitScript(() => localStorage.setItem("desktop.locale", "en"));
    await page.goto(site.origin);
    await page.getByRole("heading", { name: "Finish setting up your account" }).waitFor();
    expect(await page.locator("[aria-current=step]").textContent()).toContain("Subscription");
    await page.getByText("Your workspace needs an active subscription before you can use the desktop app.").waitFor();
    await shot("onboarding");
    await page.getByRole("button", { name: "Open Vistrel without a subscription" }).click();
    await page.getByRole("navigation", { name: "Sections" }).waitFor();
    const setup = await page.evaluate(() => JSON.parse(localStorage.getItem("vistrel.onboarding.setup") ?? "null"));
    expect(setup).toEqual({ pending: [], skipped: ["aaaaaaaa000000000000000000000001"] });
    platform.subscriptionStatus = "active";
    expect(problems).toEqual([]);
    bridge.close();
  });
});
