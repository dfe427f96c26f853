// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { asBrowser, installFakeBridge } from "../test/setup";
import { installDragRegions } from "./drag";

afterEach(() => {
  asBrowser();
  document.body.innerHTML = "";
});

const PAGE =
  '<header data-drag-region id="handle" style="user-select: none"><span id="title">Title</span><button id="inner">x</button></header>' +
  '<main data-drag-region id="open"><p id="text">Select me</p><div class="alert" style="user-select: text"><b id="detail">Details</b></div></main>' +
  '<section data-drag-region id="spaced">\n  <span id="icon"></span>\n  <div id="mixed">Hi <i>there</i></div>\n  <div id="pick" style="user-select: text"><span id="empty"></span></div>\n</section>' +
  '<div style="user-select: text"><nav data-drag-region id="inset"></nav></div>' +
  '<p id="outside">x</p>';

type Step = ["down", number, number, number?] | ["move", number, number, number?] | ["up"];

describe("window handles", () => {
  it.each<[string, string, Step[], string[]]>([
    ["a click without moving never drags", "#handle", [["down", 10, 10], ["up"]], []],
    [
      "a press that moves 3 px never drags",
      "#title",
      [
        ["down", 10, 10],
        ["move", 12, 12],
      ],
      [],
    ],
    [
      "a press that moves 4 px with the button held drags once",
      "#title",
      [
        ["down", 10, 10],
        ["move", 14, 10],
        ["move", 30, 10],
      ],
      ["plugin:window|start_dragging"],
    ],
    [
      "a press that moves exactly 4 px drags",
      "#title",
      [
        ["down", 10, 10],
        ["move", 10, 14],
      ],
      ["plugin:window|start_dragging"],
    ],
    ["a press released, then a move, never drags", "#handle", [["down", 10, 10], ["up"], ["move", 40, 40]], []],
    [
      "a handle's bare area drags though the page's source puts spaces between its parts",
      "#spaced",
      [
        ["down", 10, 10],
        ["move", 40, 40],
      ],
      ["plugin:window|start_dragging"],
    ],
    [
      "a handle inside a selectable area drags",
      "#inset",
      [
        ["down", 10, 10],
        ["move", 40, 40],
      ],
      ["plugin:window|start_dragging"],
    ],
    [
      "an empty part of a handle drags",
      "#icon",
      [
        ["down", 10, 10],
        ["move", 40, 40],
      ],
      ["plugin:window|start_dragging"],
    ],
    [
      "text beside other parts is selected, not dragged",
      "#mixed",
      [
        ["down", 10, 10],
        ["move", 40, 40],
      ],
      [],
    ],
    [
      "an area marked selectable is selected even where it holds no text",
      "#empty",
      [
        ["down", 10, 10],
        ["move", 40, 40],
      ],
      [],
    ],
    [
      "a move after the button was released does not drag",
      "#handle",
      [
        ["down", 10, 10],
        ["move", 40, 40, 0],
      ],
      [],
    ],
    ["a double press maximizes", "#handle", [["down", 10, 10, 2]], ["plugin:window|internal_toggle_maximize"]],
    [
      "a button inside the handle stays a button",
      "#inner",
      [
        ["down", 10, 10],
        ["move", 40, 40],
      ],
      [],
    ],
    [
      "selectable text inside a handle is selected, not dragged",
      "#text",
      [
        ["down", 10, 10],
        ["move", 40, 40],
      ],
      [],
    ],
    [
      "text marked selectable is selected, not dragged",
      "#detail",
      [
        ["down", 10, 10],
        ["move", 40, 40],
      ],
      [],
    ],
    [
      "the bare area of a handle drags",
      "#open",
      [
        ["down", 10, 10],
        ["move", 40, 40],
      ],
      ["plugin:window|start_dragging"],
    ],
    [
      "outside any handle nothing happens",
      "#outside",
      [
        ["down", 10, 10],
        ["move", 40, 40],
      ],
      [],
    ],
  ])("%s", (_n, target, steps, calls) => {
    const bridge = installFakeBridge();
    bridge.plugin("plugin:window|start_dragging", () => null);
    bridge.plugin("plugin:window|internal_toggle_maximize", () => null);
    document.body.innerHTML = PAGE;
    const stop = installDragRegions();
    const el = document.querySelector(target)!;
    for (const step of steps) {
      if (step[0] === "down")
        el.dispatchEvent(
          new MouseEvent("mousedown", { bubbles: true, button: 0, buttons: 1, clientX: step[1], clientY: step[2], detail: step[3] ?? 1 }),
        );
      else if (step[0] === "move")
        el.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, buttons: step[3] ?? 1, clientX: step[1], clientY: step[2] }));
      else el.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    }
    stop();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(calls);
    if (calls.length) expect(bridge.calls[0].args).toEqual({ label: "main" });
  });

  it("the secondary button does nothing", () => {
    const bridge = installFakeBridge();
    document.body.innerHTML = PAGE;
    const stop = installDragRegions();
    const el = document.querySelector("#handle")!;
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2, buttons: 2, clientX: 0, clientY: 0 }));
    el.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, buttons: 2, clientX: 50, clientY: 50 }));
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2, buttons: 2, clientX: 0, clientY: 0, detail: 2 }));
    stop();
    expect(bridge.calls).toEqual([]);
  });

  it("in a browser installs nothing", () => {
    asBrowser();
    document.body.innerHTML = '<header data-drag-region id="handle"></header>';
    expect(() => installDragRegions()()).not.toThrow();
  });
});
