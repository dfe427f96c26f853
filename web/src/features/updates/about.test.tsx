// @vitest-environment jsdom
// The About page's cached-data table: what this app keeps, by key, and by name where the key
// alone would not tell the person what it is.
import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { App } from "../../app/App";
import { loadViews } from "../../test/views";
import { SessionProvider, type AppServices } from "../../app/services";
import { freshEnglishPage } from "../../test/page";

let services: AppServices;
// The shell and its dialogs load lazily in the app; loading them first keeps the looks below synchronous.
beforeAll(loadViews);
beforeEach(() => {
  services = freshEnglishPage();
});
afterEach(() => {
  cleanup();
  services.dispose();
});

describe("the About page", () => {
  it("names the app chats' settings among the cached data", async () => {
    localStorage.setItem("plim.chats.v1", JSON.stringify({ apps: [], keepAlive: 5 }));
    localStorage.setItem("search.recent", "[]");
    render(
      <SessionProvider services={services}>
        <App />
      </SessionProvider>,
    );
    act(() => services.openSettings("about"));
    const table = await screen.findByRole("table");
    const heads = within(table)
      .getAllByRole("rowheader")
      .map((th) => th.textContent);
    expect(heads).toEqual(["search.recent", "Plim chat settings plim.chats.v1", "Total"]);
  });
});
