// @vitest-environment jsdom
// A message of one's own on its way: its state in words, with no spinner of its own (the turn's
// progress line has the wait's one spinner).
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { setLocaleSetting } from "../../i18n/i18n";
import { LocalView, type MessageActions } from "./MessageItem";

afterEach(cleanup);

it("a message being sent says so in words, without a spinner of its own", () => {
  setLocaleSetting("en");
  const actions = { resend: () => {} } as unknown as MessageActions;
  const { container } = render(
    <LocalView item={{ kind: "mine", key: "k1", text: "How many runs failed?", state: "sending", added: false }} actions={actions} />,
  );
  expect(screen.getByText("Sending…")).toBeTruthy();
  expect(container.querySelectorAll(".spinner")).toHaveLength(0);
});
