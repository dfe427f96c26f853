// @vitest-environment jsdom
// Until the features put their own in place, each handler takes the window as near as it can.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { ManualClock } from "../../lib/clock";
import { makeServices } from "../../app/compose";
import type { AppServices } from "../../app/services";
import { asBrowser } from "../../test/setup";
import { Trail } from "../../lib/trail";
import type { ViewSnapshot } from "../../session/snapshot";
import { Navigation, type NavigationHandlers } from "./navigation";

let services: AppServices;
let navigation: Navigation;
beforeEach(() => {
  localStorage.clear();
  asBrowser();
  services = makeServices({ clock: new ManualClock() });
  // The navigation as it is made, before any feature put its handlers in place.
  navigation = new Navigation(services.session, services.view, new Trail<ViewSnapshot>());
});
afterEach(() => services.dispose());

it.each<[string, (h: NavigationHandlers) => void, Record<string, unknown>]>([
  ["a new chat", (h) => h.newChat(), { section: "chat" }],
  ["an attention item", (h) => h.openAttentionItem("a1"), { section: "overview" }],
  ["an app chat", (h) => h.openPlimChat("c1", "general"), { section: "plim" }],
  ["a coding conversation", (h) => h.openCodingConversation("k1"), { section: "chat", conversationId: "k1" }],
  ["a new runner group", (h) => h.newRunnerGroup(), { mode: "runners" }],
  ["a new coding session", (h) => h.newCodingSession(), { mode: "tickets" }],
])("%s", (_name, handle, expected) => {
  services.view.patch({ section: "decisions", target: { kind: "decision", id: "d1" } });
  handle(navigation.handlers);
  expect(services.view.get()).toMatchObject(expected);
});

it("a refresh is one the person asked for", () => {
  const refreshed = vi.spyOn(services.session, "refreshBoard").mockResolvedValue();
  navigation.handlers.refresh();
  expect(refreshed.mock.calls).toEqual([[undefined, true]]);
});
