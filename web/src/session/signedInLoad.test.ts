// @vitest-environment jsdom
// The signed-in part of the session comes as a module of its own. When it cannot load, the window
// does not hang on its waiting frame: it shows the sign-in screen with a sentence saying what to do.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setTestPlatform } from "../config/services";
import { FakePlatform } from "../test/fakePlatform";
import { endTestSessions, testSession } from "../test/session";

vi.mock("./signedIn", () => {
  throw new Error("Importing a module script failed.");
});

let platform: FakePlatform;
beforeAll(async () => {
  platform = await new FakePlatform().start();
  setTestPlatform(platform.origin);
});
afterAll(() => platform.stop());
afterEach(() => endTestSessions());

describe("the signed-in part does not load", () => {
  it.each([
    ["a stored session at start", true, (s: ReturnType<typeof testSession>) => s.session.start()],
    ["a sign-in in the browser", false, async (s: ReturnType<typeof testSession>) => (await s.session.start(), s.session.signIn())],
  ])("%s ends on the sign-in screen with what to do", async (_, stored, run) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const s = testSession({ signedIn: stored });
    await run(s);
    expect(s.session.get()).toMatchObject({
      phase: "signedOut",
      error: "Merovant Vistrel couldn’t load its signed-in screens. Quit and open it again.",
    });
    expect(errors).toHaveBeenCalled();
    // The stored session stays: the next start signs in with it.
    expect(s.keyring.has("cognito.session")).toBe(true);
    errors.mockRestore();
  });
});
