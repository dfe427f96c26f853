// @vitest-environment jsdom
// Taking a member seat against the fake platform: what the person reads when the platform refuses.
import { beforeEach, describe, expect, it } from "vitest";
import { startLanguage } from "../../i18n/i18n";
import type { FakePlatform } from "../../test/fakePlatform";
import { fakePlatformPerTest, harness } from "../../test/harness";
import { Chats } from "./chats";
import { FakeNativeChats } from "./test/fakeNative";

const fake = fakePlatformPerTest();
let platform: FakePlatform;
beforeEach(() => {
  ({ platform } = fake);
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
});

describe("taking a seat", () => {
  it.each([
    [
      "refused",
      { reply: true as const, status: 403, json: { message: "forbidden: identity.end-user.member-seat.assume" } },
      "Your account may no longer have access to this organization. Sign in again or ask one of its admins.",
    ],
    [
      "failed",
      { is_terminal: true, terminal_status: "failed", state_data: { failure_reason: "pool exhausted: seats_used=40" } },
      "Merovant had a problem on its side. Retry in a few minutes.",
    ],
  ])("that the platform %s says what the person can do, not the platform's text", async (_n, answer, says) => {
    platform.workflow("identity.end-user.member-seat.assume", () => answer);
    const h = harness({ withAttention: false });
    await h.start();
    const chats = new Chats({ ...h, notify: async () => {}, native: new FakeNativeChats() });
    const app = chats.list.add({ clientKey: "acme", name: "Acme", chatUrl: "https://acme.chat.example", identityAppUuid: "app-1" });
    expect(await chats.takeSeat(app.id)).toBe(says);
  });
});
