// @vitest-environment jsdom
// A dialog drawn from inside a list keeps its keys: React hands a portal's key events to the
// components around the one that drew it, and the list's own key handling must not take them.
import * as Dialog from "@radix-ui/react-dialog";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ListColumn } from "./ListColumn";
import { keyIsForHandler } from "./modalLayer";

afterEach(cleanup);

function List({ dialogOpen, chosen }: { dialogOpen: boolean; chosen: string[] }) {
  return (
    <ListColumn
      label="Decisions"
      items={["a", "b"]}
      keyOf={(i) => i}
      selected="a"
      onSelect={(i) => chosen.push(i)}
      row={(i) => (
        <>
          {i}
          {i === "a" && (
            <Dialog.Root open={dialogOpen}>
              <Dialog.Portal>
                <Dialog.Content aria-describedby={undefined}>
                  <Dialog.Title>Remove it?</Dialog.Title>
                  <button>Keep it</button>
                </Dialog.Content>
              </Dialog.Portal>
            </Dialog.Root>
          )}
        </>
      )}
    />
  );
}

// Which handler a key is for: the page's (on the window) or one inside a dialog, and where the
// key came from. The page holds a dialog "lower", one "upper" opened over it and one "closing".
describe("the handler a key is for", () => {
  it.each<[string, string[], string | null, string, boolean]>([
    ["the page's, with no dialog open", [], null, "page", true],
    ["the page's, under an open dialog", ["lower"], null, "page", false],
    ["the page's, for a key from a dialog", ["lower"], null, "lower", false],
    ["the page's, for the key a dialog closed with", ["closing"], null, "closing", false],
    ["the page's, under a dialog that is closing", ["closing"], null, "page", true],
    ["a dialog's, for its own key", ["lower"], "lower", "lower", true],
    ["a dialog's, for its own key under another dialog", ["lower", "upper"], "lower", "lower", false],
    ["the upper dialog's, for its own key", ["lower", "upper"], "upper", "upper", true],
  ])("%s", (_name, dialogs, handlerIn, keyFrom, acts) => {
    const page = document.createElement("button");
    document.body.append(page);
    const layers = new Map<string, Element>([["page", page]]);
    for (const name of dialogs) {
      const dialog = document.createElement("div");
      dialog.setAttribute("role", name === "upper" ? "alertdialog" : "dialog");
      if (name === "closing") dialog.setAttribute("data-state", "closed");
      dialog.append(document.createElement("button"));
      document.body.append(dialog);
      layers.set(name, dialog.firstElementChild!);
    }
    try {
      const currentTarget = handlerIn === null ? window : layers.get(handlerIn)!.parentElement!;
      expect(keyIsForHandler({ target: layers.get(keyFrom)!, currentTarget })).toBe(acts);
    } finally {
      document.body.replaceChildren();
    }
  });
});

describe("a list under a dialog it drew", () => {
  it.each(["Enter", " "])("%j in the dialog chooses no row", (key) => {
    const chosen: string[] = [];
    render(<List dialogOpen chosen={chosen} />);
    fireEvent.keyDown(screen.getByRole("button", { name: "Keep it" }), { key });
    expect(chosen).toEqual([]);
  });

  it("Enter on a row chooses it while no dialog is open", () => {
    const chosen: string[] = [];
    render(<List dialogOpen={false} chosen={chosen} />);
    fireEvent.keyDown(screen.getAllByRole("option")[1], { key: "Enter" });
    expect(chosen).toEqual(["b"]);
  });
});
