// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { startLanguage } from "../i18n/i18n";
import { TimeText } from "./TimeText";

beforeEach(async () => {
  localStorage.setItem("desktop.locale", "en");
  await startLanguage();
});
afterEach(cleanup);

it.each([
  ["en", "Dec 15, 2026, 09:02"],
  ["es", "15 dic 2026, 9:02"],
  ["pt-BR", "15 de dez. de 2026, 09:02"],
])("shows the moment with its date in %s, the same a minute or a year later", async (locale, text) => {
  localStorage.setItem("desktop.locale", locale);
  await startLanguage();
  render(<TimeText when="2026-12-15T12:02:00Z" also={["zan-large", "eu-west"]} />);
  const time = await screen.findByText(text);
  expect(time.getAttribute("dateTime")).toBe("2026-12-15T12:02:00.000Z");
  expect(time.getAttribute("title")).toBe("zan-large\neu-west");
});

it("shows nothing for a text that is no time, and no hover without facts", () => {
  const { container } = render(<TimeText when="soon" />);
  expect(container.innerHTML).toBe("");
  render(<TimeText when={Date.parse("2026-01-02T15:04:00Z")} />);
  expect(screen.getByText("Jan 2, 2026, 12:04").getAttribute("title")).toBeNull();
});
