// @vitest-environment jsdom
// The ring follows the keyboard: the root says where the focus last came from.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { trackFocusSource } from "./focusSource";

describe("where the focus came from", () => {
  let stop: () => void;
  beforeEach(() => (stop = trackFocusSource(window)));
  afterEach(() => stop());
  const from = () => document.documentElement.dataset.focusFrom;
  const key = (k: string) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k }));
  const press = (type: "pointerdown" | "mousedown") => document.body.dispatchEvent(new MouseEvent(type, { bubbles: true }));

  it.each<[string, () => void, string]>([
    ["a window nobody touched yet", () => {}, "keys"],
    ["a click", () => press("mousedown"), "pointer"],
    ["a touch or pen", () => press("pointerdown"), "pointer"],
    ["a click, then F6", () => (press("mousedown"), key("F6")), "keys"],
    ["a click, then Escape", () => (press("mousedown"), key("Escape")), "keys"],
    ["a click, then Tab", () => (press("mousedown"), key("Tab")), "keys"],
    ["a click, then Control alone", () => (press("mousedown"), key("Control")), "pointer"],
    ["a click, then Shift alone", () => (press("mousedown"), key("Shift")), "pointer"],
    ["F6, then a click", () => (key("F6"), press("mousedown")), "pointer"],
  ])("after %s: %s", (_name, act, expected) => {
    act();
    expect(from()).toBe(expected);
  });

  // The source is set before the handlers of the key or the click run (one may move the focus).
  it.each<[string, () => void, Event, string]>([
    ["a key", () => press("mousedown"), new KeyboardEvent("keydown", { key: "F6", bubbles: true }), "keys"],
    ["a click", () => key("F6"), new MouseEvent("mousedown", { bubbles: true }), "pointer"],
    ["a touch or pen", () => key("F6"), new MouseEvent("pointerdown", { bubbles: true }), "pointer"],
  ])("%s's own handler already sees where it came from", (_name, before, event, expected) => {
    before();
    let seen: string | undefined;
    const handler = () => (seen = from());
    document.body.addEventListener(event.type, handler);
    document.body.dispatchEvent(event);
    document.body.removeEventListener(event.type, handler);
    expect(seen).toBe(expected);
  });

  it("once stopped, follows neither", () => {
    stop();
    press("mousedown");
    press("pointerdown");
    expect(from()).toBe("keys");
    document.documentElement.dataset.focusFrom = "pointer";
    key("Tab");
    expect(from()).toBe("pointer");
  });
});
