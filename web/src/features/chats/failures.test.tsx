// @vitest-environment jsdom
// The chats' calls to the fake platform (taking a member seat, listing the chat spaces): what the
// person reads when the platform refuses.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { makeServices } from "../../app/compose";
import { SessionProvider, type AppServices } from "../../app/services";
import { startLanguage } from "../../i18n/i18n";
import type { FakePlatform } from "../../test/fakePlatform";
import { fakePlatformPerTest, harness } from "../../test/harness";
import { Chats } from "./chats";
import { FakeNativeChats } from "./test/fakeNative";
import { ChatSheets } from "./ui/ChatSheets";

const fake = fakePlatformPerTest();
let platform: FakePlatform;
beforeEach(() => {
  ({ platform } = fake);
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
});
let services: AppServices | null = null;
afterEach(() => {
  cleanup();
  services?.dispose();
  services = null;
});

async function signedInChats() {
  const h = harness({ withAttention: false });
  await h.start();
  return { h, chats: new Chats({ ...h, notify: async () => {}, native: new FakeNativeChats() }) };
}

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
    const { chats } = await signedInChats();
    const app = chats.list.add({ clientKey: "acme", name: "Acme", chatUrl: "https://acme.chat.example", identityAppUuid: "app-1" });
    expect(await chats.takeSeat(app.id)).toBe(says);
  });
});

describe("adding a chat", () => {
  it("a list of chat spaces the platform refuses says what to do, and that a link still works", async () => {
    platform.workflow("data.plim.space.list", () => ({ reply: true, status: 403, json: { message: "forbidden: data.plim.space.list" } }));
    const { h, chats } = await signedInChats();
    services = { ...makeServices({ clock: h.clock }), session: h.session, chats };
    chats.sheet.set({ open: "add" });
    render(
      <SessionProvider services={services}>
        <ChatSheets />
      </SessionProvider>,
    );
    expect(
      await screen.findByText(
        "Couldn’t list the chat spaces: your account may no longer have access to this organization. Sign in again or ask one of its admins. You can still paste a chat link.",
      ),
    ).toBeTruthy();
  });
});
