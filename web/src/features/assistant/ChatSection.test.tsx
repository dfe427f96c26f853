// @vitest-environment jsdom
// The chat section's message box on a signed-in window at the fake platform: a message that was
// sent is not the draft afterwards, however the box comes back (drawn again, the answer arriving,
// another chat opened and this one again); one that could not be sent is, to send again.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { makeServices } from "../../app/compose";
import { SessionProvider, type AppServices } from "../../app/services";
import { startLanguage } from "../../i18n/i18n";
import type { FakePlatform } from "../../test/fakePlatform";
import type { FakeZan } from "../../test/fakeZan";
import { drive, fakePlatformPerTest, harness, until, type Harness } from "../../test/harness";
import ChatSection from "./ChatSection";

const fake = fakePlatformPerTest();
let platform: FakePlatform;
let zan: FakeZan;
let services: AppServices | null = null;

beforeEach(() => {
  ({ platform, zan } = fake);
  localStorage.setItem("desktop.locale", "en");
  startLanguage();
  zan.add({ conversation_uuid: "c1", title: "Budget review" });
  zan.add({ conversation_uuid: "c2", title: "Failed runs" });
});
afterEach(() => {
  cleanup();
  services?.dispose();
  services = null;
});

async function shown(): Promise<{ h: Harness; redraw(): void }> {
  const h = harness({ withAttention: false });
  services = { ...makeServices({ clock: h.clock }), session: h.session, view: h.view, navigation: h.navigation, assistant: h.assistant };
  const page = (
    <SessionProvider services={services}>
      <ChatSection />
    </SessionProvider>
  );
  const { rerender } = render(page);
  await act(() => h.start());
  await until(() => h.assistant.get().loaded);
  return { h, redraw: () => rerender(page) };
}

/** Lets the platform's answers in until `test` holds. */
const arrived = (test: () => boolean) => act(() => until(test));

const box = () => screen.getByRole<HTMLTextAreaElement>("textbox", { name: "Message ZAN" });

/** Opens a conversation from the list and waits until its box takes messages. */
async function open(title: string) {
  fireEvent.click(screen.getByRole("option", { name: new RegExp(`^${title}`) }));
  await arrived(() => screen.queryByRole("heading", { level: 1, name: title }) !== null && !box().disabled);
}

function send(text: string) {
  fireEvent.change(box(), { target: { value: text } });
  fireEvent.keyDown(box(), { key: "Enter" });
}

/**
 * What an open conversation holds: the platform's messages, then its own copies of what the turns
 * gave (an answer's words, the state of a message of the person's, a note); read from its state,
 * since the message list draws no rows in jsdom, which has no sizes.
 */
function held(h: Harness, id: string): string[] {
  const view = h.assistant.screens.get()[id]?.get();
  if (!view) return [];
  const local = view.local.map((i) => (i.kind === "answer" ? i.message.content : i.kind === "mine" ? i.state : i.kind));
  return [...view.messages.map((m) => m.content), ...local];
}
const answered = (h: Harness, id: string, text: string) => held(h, id).includes(text);

describe("the chat's message box", () => {
  it.each<[string, (h: Harness, redraw: () => void) => Promise<void>]>([
    ["the section is drawn again", async (_h, redraw) => redraw()],
    ["its answer arrives", async (h) => arrived(() => answered(h, "c1", "Echo: How many runs failed?"))],
    ["another chat is opened and this one again", async () => (await open("Failed runs"), await open("Budget review"))],
    [
      "a new chat is started and this one opened again",
      async () => {
        fireEvent.click(screen.getByRole("button", { name: "New chat" }));
        await arrived(() => screen.queryByRole("heading", { level: 1, name: "New chat" }) !== null);
        await open("Budget review");
      },
    ],
  ])("a sent message is not in the box once %s", async (_case, then) => {
    const { h, redraw } = await shown();
    await open("Budget review");
    send("How many runs failed?");
    await arrived(() => box().value === "");

    await then(h, redraw);
    await arrived(() => answered(h, "c1", "Echo: How many runs failed?"));
    await open("Failed runs");
    await open("Budget review");
    expect(box().value).toBe("");
    expect(zan.sends.map((s) => s.user_message)).toEqual(["How many runs failed?"]);
  });

  it("a message that never reached the platform comes back in the box, once, when the chat is opened again", async () => {
    const { h } = await shown();
    platform.workflow("chat.conversation.send-message", () => ({ reply: true as const, status: 503, json: { message: "busy" } }));
    await open("Budget review");
    fireEvent.change(box(), { target: { value: "Anything new?" } });
    await open("Failed runs");
    await open("Budget review");
    send("Anything new?");
    await arrived(() => held(h, "c1").includes("note"));
    expect(held(h, "c1")).toEqual(["unsent", "note"]);
    expect(box().value).toBe("");

    await open("Failed runs");
    await open("Budget review");
    expect(box().value).toBe("Anything new?");
  });

  it("a new chat that could not start keeps its text in the box; once one starts, the next new chat's box is empty", async () => {
    const { h } = await shown();
    const create = platform.workflows.get("chat.conversation.create")!;
    platform.workflow("chat.conversation.create", () => ({
      is_terminal: true,
      terminal_status: "failed",
      state_data: { failure_reason: "title: too long" },
    }));
    fireEvent.click(screen.getByRole("button", { name: "New chat" }));
    send("Summarize last week");
    // Once the platform has the request, its failure reaches the page on the page's clock.
    await arrived(() => platform.started.some((s) => s.type === "chat.conversation.create"));
    await act(() =>
      drive(
        h.clock,
        until(() => screen.queryByRole("alert") !== null),
        500,
      ),
    );
    expect(screen.getByRole("alert").textContent).toMatch(/^Couldn’t start the chat: .* Your message is still in the box\.$/);
    expect(box().value).toBe("Summarize last week");
    await open("Budget review");
    fireEvent.click(screen.getByRole("button", { name: "New chat" }));
    expect(box().value).toBe("Summarize last week");

    platform.workflow("chat.conversation.create", create);
    fireEvent.keyDown(box(), { key: "Enter" });
    await arrived(() => zan.sends.length === 1 && h.view.get().conversationId !== null);
    fireEvent.click(screen.getByRole("button", { name: "New chat" }));
    expect(box().value).toBe("");
    expect(zan.sends.map((s) => s.user_message)).toEqual(["Summarize last week"]);
  });
});
