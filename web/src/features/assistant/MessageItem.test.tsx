// @vitest-environment jsdom
// A message of one's own on its way: its state in words, with no spinner of its own (the turn's
// progress line has the wait's one spinner); an answer's facts: its time in the text, its model
// and tokens on hover.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { SessionProvider, type AppServices } from "../../app/services";
import { setLocaleSetting } from "../../i18n/i18n";
import type { ManualClock } from "../../lib/clock";
import { freshEnglishPage } from "../../test/page";
import { LocalView, MessageView, type MessageActions } from "./MessageItem";
import { emptyMeta, type Message } from "./model";

let services: AppServices;
beforeEach(() => {
  services = freshEnglishPage();
  const clock = services.clock as ManualClock;
  clock.advance(new Date(2026, 11, 15, 10, 0).getTime() - clock.now());
});
afterEach(() => {
  cleanup();
  services.dispose();
});

const actions: MessageActions = { answerCard: () => {}, send: () => {}, resend: () => {} };

function answer(createdAt: string | null, model: string | null, tokens: number | null): Message {
  const metadata = { ...emptyMeta(), model, tokens: tokens === null ? null : { input: 0, output: tokens, total: tokens } };
  return { id: "m1", role: "assistant", content: "The **budget** holds.", createdAt, metadata };
}

describe("an answer's facts", () => {
  const fiveAgo = new Date(2026, 11, 15, 9, 55).toISOString();
  it.each([
    ["with its model", answer(fiveAgo, "zan-large", 1234), "Dec 15, 2026, 09:55", "zan-large · 1,234 tokens"],
    ["without a model", answer(fiveAgo, null, null), "Dec 15, 2026, 09:55", null],
    ["without a time", answer(null, "zan-large", 1234), "ⓘ", "zan-large · 1,234 tokens"],
  ])("%s: the time in the text, the model and tokens only on hover", (_case, message, shown, hover) => {
    render(
      <SessionProvider services={services}>
        <MessageView message={message} me="u" newest canWrite answered={false} actions={actions} />
      </SessionProvider>,
    );
    const facts = screen.getByText(shown);
    expect(facts.getAttribute("title")).toBe(hover);
    expect(document.body.textContent).toBe(`ZANThe budget holds.${shown}`);
  });
});

it("a message being sent says so in words, without a spinner of its own", () => {
  setLocaleSetting("en");
  const { container } = render(
    <LocalView item={{ kind: "mine", key: "k1", text: "How many runs failed?", state: "sending", added: false }} actions={actions} />,
  );
  expect(screen.getByText("Sending…")).toBeTruthy();
  expect(container.querySelectorAll(".spinner")).toHaveLength(0);
});
