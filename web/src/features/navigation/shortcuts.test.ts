// @vitest-environment jsdom
// The window's keys beside its shortcuts: F6 between the regions, the arrows through the current
// list and Escape, each only for a key no modifier or earlier handler has taken.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ManualClock } from "../../lib/clock";
import { makeServices } from "../../app/compose";
import type { AppServices } from "../../app/services";
import { asBrowser } from "../../test/setup";
import { commandShortcuts, entryShortcut, shortcutCommand } from "./shortcuts";

let services: AppServices;
let handler: (e: KeyboardEvent) => void;
beforeEach(() => {
  asBrowser();
  services = makeServices({ clock: new ManualClock() });
  services.session.update({ phase: "signedIn" });
  handler = commandShortcuts({
    view: services.view,
    commands: services.commands,
    sidebar: services.sidebar,
    pickEntry: () => {},
    mac: false,
  });
});
afterEach(() => {
  services.dispose();
  document.body.innerHTML = "";
});

/** Presses a key where the focus is (or on `target`); answers whether the window took it. */
function press(key: string, init: KeyboardEventInit = {}, target?: Element, taken = false): boolean {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  if (taken) e.preventDefault();
  Object.defineProperty(e, "target", { value: target ?? document.activeElement ?? document.body });
  handler(e);
  return taken ? false : e.defaultPrevented;
}

const focused = () => document.activeElement?.id || null;

describe("F6", () => {
  beforeEach(() => {
    document.body.innerHTML = `
      <nav class="sidebar"><a href="#o" id="overview">Overview</a><a href="#d" id="decisions" aria-current="page">Decisions</a></nav>
      <div id="view">
        <div class="split-list"><button id="first">First</button><div role="option" id="row" aria-selected="true" tabindex="-1">row</div></div>
        <div class="split-detail" id="detail"><p>Nothing to focus</p></div>
      </div>`;
  });

  it("visits the sidebar, the list and the item, each where the person left off, and round again", () => {
    const visits = [press("F6"), focused(), press("F6"), focused(), press("F6"), focused(), press("F6"), focused()];
    expect(visits).toEqual([true, "decisions", true, "row", true, "detail", true, "decisions"]);
    // A region with nothing to focus takes the focus itself, out of the Tab order.
    expect(document.getElementById("detail")!.tabIndex).toBe(-1);
    // A list with no row selected: its first control.
    document.getElementById("row")!.setAttribute("aria-selected", "false");
    press("F6");
    expect(focused()).toBe("first");
  });

  it("with Shift goes back, from nowhere to the last region", () => {
    expect([press("F6", { shiftKey: true }), focused()]).toEqual([true, "detail"]);
    expect([press("F6", { shiftKey: true }), focused()]).toEqual([true, "row"]);
    expect([press("F6", { shiftKey: true }), focused()]).toEqual([true, "decisions"]);
    expect([press("F6", { shiftKey: true }), focused()]).toEqual([true, "detail"]);
  });

  it("in a window without its regions is left to others", () => {
    document.body.innerHTML = "<button id='alone'>Alone</button>";
    expect([press("F6"), focused()]).toEqual([false, null]);
  });
});

describe("the arrows and Escape", () => {
  const list = (id: string, rows: string[]) =>
    `<div data-list-column id="${id}">${rows.map((r) => `<div data-list-row id="${r}" aria-selected="false" tabindex="-1">${r}</div>`).join("")}</div>`;
  const chosen: string[] = [];
  beforeEach(() => {
    chosen.length = 0;
    document.body.innerHTML = `<div id="view">${list("one", ["a1", "a2"])}</div>${list("two", ["b1", "b2"])}
      <div data-diagram-canvas><button id="node">node</button></div>`;
    for (const row of document.querySelectorAll<HTMLElement>("[data-list-row]")) row.addEventListener("click", () => chosen.push(row.id));
  });

  it.each<[string, KeyboardEventInit, boolean]>([
    ["Control", { ctrlKey: true }, false],
    ["Alt", { altKey: true }, false],
    ["Command", { metaKey: true }, false],
    ["a handler before", {}, true],
  ])("a key %s took is left alone", (_name, init, taken) => {
    services.view.patch({ target: { kind: "session", id: "s1" } });
    expect(press("ArrowDown", init, document.body, taken)).toBe(false);
    press("Escape", init, document.body, taken);
    expect(chosen).toEqual([]);
    expect(services.view.get().target).toEqual({ kind: "session", id: "s1" });
  });

  it("move in the list that has the focus, else the view's, the row scrolled into view; never from a diagram", () => {
    const scrolled = vi.fn();
    HTMLElement.prototype.scrollIntoView = scrolled;
    press("ArrowDown");
    expect(chosen).toEqual(["a1"]);
    expect(scrolled.mock.calls).toEqual([[{ block: "nearest" }]]);
    document.getElementById("b1")!.focus();
    press("ArrowDown");
    expect(chosen).toEqual(["a1", "b1"]);
    expect(press("ArrowDown", {}, document.getElementById("node")!)).toBe(false);
    expect(chosen).toEqual(["a1", "b1"]);
  });

  it.each([
    ["a workflow drawn across the window", `<div data-full-width-workflow></div><div id="view">${list("one", ["a1"])}</div>`],
    ["no list", `<div id="view"></div>`],
    ["a list without rows", `<div id="view">${list("one", [])}</div>`],
  ])("with %s move nothing and leave the key to others", (_name, html) => {
    document.body.innerHTML = html;
    expect(press("ArrowDown")).toBe(false);
    expect(document.querySelectorAll("[aria-selected='true']")).toHaveLength(0);
  });

  it("only Escape closes the note, and only Escape clears the selection", () => {
    const target = { kind: "session", id: "s1" } as const;
    services.view.patch({ target, note: { place: "workflows", over: target } });
    press("a");
    expect(services.view.get()).toMatchObject({ target, note: { place: "workflows" } });
    press("Escape");
    expect(services.view.get()).toMatchObject({ target, note: null });
    press("a");
    expect(services.view.get().target).toEqual(target);
    press("Escape");
    expect(services.view.get().target).toBeNull();
  });
});

it("Control+F finds in the page", () => {
  expect(shortcutCommand({ key: "f", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false }, false)).toBe("find");
});

it.each(["F1", "11"])("Control with %s picks no sidebar entry", (key) => {
  expect(entryShortcut({ key, ctrlKey: true, metaKey: false, altKey: false, shiftKey: false }, false)).toBeNull();
});
