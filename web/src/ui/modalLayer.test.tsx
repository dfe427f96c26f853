// @vitest-environment jsdom
// A dialog drawn from inside a list keeps its keys: React hands a portal's key events to the
// components around the one that drew it, and the list's own key handling must not take them.
import * as Dialog from "@radix-ui/react-dialog";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ListColumn } from "./ListColumn";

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
