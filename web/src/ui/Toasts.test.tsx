// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { setLocaleSetting } from "../i18n/i18n";
import { ManualClock } from "../lib/clock";
import { ToastQueue } from "../lib/toasts";
import { baseServices, type BaseServices } from "../services/services";
import { Toasts } from "./Toasts";

beforeEach(() => setLocaleSetting("en"));
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const drawn = (toasts: ToastQueue) => render(baseServices.provide({ toasts } as unknown as BaseServices, <Toasts />));

it("announces each message, an error as an alert, with its action and a button that dismisses it", () => {
  const toasts = new ToastQueue(new ManualClock());
  const undo = vi.fn();
  toasts.info("Saved.", { action: { label: "Undo", run: undo } });
  toasts.error("Couldn’t save.");
  drawn(toasts);
  const region = screen.getByRole("list", { name: "Messages" });
  expect([...region.querySelectorAll("li")].map((li) => [li.className, li.getAttribute("role"), li.textContent])).toEqual([
    ["toast toast-info", "status", "Saved.Undo×"],
    ["toast toast-error", "alert", "Couldn’t save.×"],
  ]);
  fireEvent.click(screen.getByRole("button", { name: "Undo" }));
  expect(undo).toHaveBeenCalledTimes(1);
  fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: "Dismiss" }));
  expect(toasts.get().map((t) => t.text)).toEqual(["Saved."]);
});

it("publishes the room again when a narrower window wraps a toast onto more lines", () => {
  let resized = () => {};
  const observed: Element[] = [];
  const disconnect = vi.fn();
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(callback: () => void) {
        resized = callback;
      }
      observe(el: Element) {
        observed.push(el);
      }
      disconnect = disconnect;
    },
  );
  let lineHeight = 50;
  // The list keeps its padding when empty.
  const height = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("toast-viewport") ? 4 + lineHeight * this.children.length : 0;
  });
  try {
    const toasts = new ToastQueue(new ManualClock());
    const room = () => document.documentElement.style.getPropertyValue("--toast-room");
    const { unmount } = drawn(toasts);
    expect(room()).toBe("0px");
    act(() => void toasts.info("Saved."));
    expect(room()).toBe("62px");
    expect(observed.map((el) => el.className)).toContain("toast-viewport");
    lineHeight = 80;
    act(() => resized());
    expect(room()).toBe("92px");
    const disconnected = disconnect.mock.calls.length;
    unmount();
    expect(disconnect.mock.calls.length).toBe(disconnected + 1);
  } finally {
    height.mockRestore();
  }
});

it("publishes the room the toasts take at the window's foot, which an open dialog keeps free", () => {
  // The page has no layout here: each toast stands 50 pixels high.
  const height = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("toast-viewport") ? 50 * this.children.length : 0;
  });
  try {
    const toasts = new ToastQueue(new ManualClock());
    const room = () => document.documentElement.style.getPropertyValue("--toast-room");
    const { unmount } = render(baseServices.provide({ toasts } as unknown as BaseServices, <Toasts />));
    expect(room()).toBe("0px");
    let first = 0;
    act(() => void (first = toasts.info("Saved.")));
    expect(room()).toBe("58px");
    act(() => void toasts.error("Couldn’t save."));
    expect(room()).toBe("108px");
    act(() => toasts.dismiss(first));
    act(() => toasts.dismiss(first + 1));
    expect(room()).toBe("0px");
    unmount();
    expect(room()).toBe("");
  } finally {
    height.mockRestore();
  }
});
