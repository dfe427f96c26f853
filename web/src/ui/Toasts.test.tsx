// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { ManualClock } from "../lib/clock";
import { ToastQueue } from "../lib/toasts";
import { baseServices, type BaseServices } from "../services/services";
import { Toasts } from "./Toasts";

afterEach(cleanup);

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
