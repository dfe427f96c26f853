// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser, useFakeBridge } from "../test/setup";
import { installDragRegions } from "./drag";

afterEach(() => {
  useBrowser();
  document.body.innerHTML = "";
});

describe("window handles", () => {
  it.each([
    ["a press on the handle drags", "#handle", 0, 1, ["plugin:window|start_dragging"]],
    ["a double press maximizes", "#handle", 0, 2, ["plugin:window|internal_toggle_maximize"]],
    ["a button inside the handle stays a button", "#inner", 0, 1, []],
    ["the secondary button does nothing", "#handle", 2, 1, []],
    ["outside any handle nothing happens", "#outside", 0, 1, []],
  ])("%s", (_n, target, button, detail, calls) => {
    const bridge = useFakeBridge();
    bridge.plugin("plugin:window|start_dragging", () => null);
    bridge.plugin("plugin:window|internal_toggle_maximize", () => null);
    document.body.innerHTML = '<header data-drag-region id="handle"><span>Title</span><button id="inner">x</button></header><p id="outside">x</p>';
    const stop = installDragRegions();
    document.querySelector(target)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button, detail }));
    stop();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(calls);
    if (calls.length) expect(bridge.calls[0].args).toEqual({ label: "main" });
  });

  it("in a browser installs nothing", () => {
    useBrowser();
    document.body.innerHTML = '<header data-drag-region id="handle"></header>';
    expect(() => installDragRegions()()).not.toThrow();
  });
});
