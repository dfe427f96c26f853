// @vitest-environment jsdom
// The update sheet: the release's notes drawn as markdown, never as raw text or HTML.
import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { App } from "../../app/App";
import { loadViews } from "../../test/views";
import { SessionProvider, type AppServices } from "../../app/services";
import { freshEnglishPage } from "../../test/page";
import type { UpdaterState } from "./updater";

let services: AppServices;
beforeAll(loadViews);
beforeEach(() => {
  services = freshEnglishPage();
});
afterEach(() => {
  cleanup();
  services.dispose();
});

it("draws the release notes as markdown, safely, with the moment it was published", async () => {
  render(
    <SessionProvider services={services}>
      <App />
    </SessionProvider>,
  );
  const notes = "## Fixes\n\n- **Faster** start\n- See [the notes](https://example.com/n) <img src=x onerror=alert(1)>";
  // The state a check that found this release leaves, set as it stands.
  const updater = services.updater as unknown as { replace(state: UpdaterState): void };
  act(() =>
    updater.replace({
      phase: "ready",
      version: "2.1.0",
      notes,
      date: "2026-12-01T13:05:00Z",
      currentVersion: "2.0.0",
      dismissed: false,
      sheet: true,
    }),
  );
  const sheet = await screen.findByRole("dialog", { name: "Update to 2.1.0" });
  expect(within(sheet).getByText("You are on 2.0.0. Published Dec 1, 2026, 10:05.")).toBeTruthy();
  expect(await within(sheet).findByRole("heading", { name: "Fixes" })).toBeTruthy();
  expect(within(sheet).getByText("Faster").tagName).toBe("STRONG");
  expect(within(sheet).getAllByRole("listitem")).toHaveLength(2);
  expect(sheet.querySelector("img, pre")).toBeNull();
  expect(sheet.textContent).not.toMatch(/##|\*\*|\]\(/);
});
