// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { startLanguage } from "../i18n/i18n";
import { ManualClock } from "../lib/clock";
import { baseServices, type BaseServices } from "../services/services";
import { TimeText } from "./TimeText";

beforeEach(async () => {
  localStorage.setItem("desktop.locale", "en");
  await startLanguage();
});
afterEach(cleanup);

it("reads a recent time again each minute, and stops once it shows the time of day", () => {
  const clock = new ManualClock(new Date(2026, 11, 15, 10, 0).getTime());
  render(baseServices.provide({ clock } as unknown as BaseServices, <TimeText when={new Date(2026, 11, 15, 9, 2)} />));
  expect(screen.getByText("58 minutes ago")).toBeTruthy();
  act(() => clock.advance(60_000));
  expect(screen.getByText("59 minutes ago")).toBeTruthy();
  act(() => clock.advance(60_000));
  expect(screen.getByText("09:02").getAttribute("title")).toBe("Dec 15, 2026, 09:02");
  expect(clock.pending).toBe(0);
});
