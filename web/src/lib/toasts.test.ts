import { describe, expect, it } from "vitest";
import { ManualClock } from "./clock";
import { ToastQueue, type ToastKind } from "./toasts";

const texts = (q: ToastQueue) => q.get().map((t) => `${t.kind}:${t.text}`);

describe("toast queue", () => {
  it.each([
    ["info lives 5 s", "info", false, undefined, 4_999, 5_000],
    ["success lives 5 s", "success", false, undefined, 4_999, 5_000],
    ["with an action 8 s", "info", true, undefined, 7_999, 8_000],
    ["the caller's lifetime", "success", false, 1_500, 1_499, 1_500],
    ["an error stays", "error", false, undefined, 3_600_000, null],
  ] as const)("%s", (_n, kind, withAction, durationMs, stillShownAt, goneAt) => {
    const clock = new ManualClock();
    const q = new ToastQueue(clock);
    q.show("hello", { kind: kind as ToastKind, durationMs, ...(withAction ? { action: { label: "Go", run: () => {} } } : {}) });
    clock.advance(stillShownAt);
    expect(q.get()).toHaveLength(1);
    if (goneAt !== null) {
      clock.advance(goneAt - stillShownAt);
      expect(q.get()).toHaveLength(0);
    }
  });

  it("replaces a shown toast of the same kind and text, and its timer with it; the others keep theirs", () => {
    const clock = new ManualClock();
    const q = new ToastQueue(clock);
    q.show("Saved");
    q.error("Saved");
    q.info("Saved");
    expect(texts(q)).toEqual(["error:Saved", "info:Saved"]);
    expect(clock.pending).toBe(1);
    clock.advance(1_000);
    q.success("Sent");
    clock.advance(4_000);
    expect(texts(q)).toEqual(["error:Saved", "success:Sent"]);
    clock.advance(1_000);
    expect(texts(q)).toEqual(["error:Saved"]);
  });

  it.each([
    [
      "drops the oldest that is not an error",
      ["error:a", "info:b", "error:c", "success:d"],
      "info:e",
      ["error:a", "error:c", "success:d", "info:e"],
    ],
    [
      "drops the oldest of all when all are errors",
      ["error:a", "error:b", "error:c", "error:d"],
      "error:e",
      ["error:b", "error:c", "error:d", "error:e"],
    ],
    ["keeps four without dropping", ["info:a", "info:b", "info:c"], "info:d", ["info:a", "info:b", "info:c", "info:d"]],
  ])("%s", (_n, before, added, after) => {
    const q = new ToastQueue(new ManualClock());
    for (const item of [...before, added]) {
      const [kind, text] = item.split(":");
      q.show(text, { kind: kind as ToastKind });
    }
    expect(texts(q)).toEqual(after);
  });

  it("an undoable action offers Undo and reports the undo", async () => {
    const q = new ToastQueue(new ManualClock());
    let undone = false;
    await q.undoable("Archived.", async () => () => {
      undone = true;
    });
    expect(texts(q)).toEqual(["success:Archived."]);
    q.get()[0].action!.run();
    await new Promise((r) => setTimeout(r, 0));
    expect(undone).toBe(true);
    expect(texts(q)).toEqual(["info:Undone."]);
  });

  it("a failing undo and a failing action show their messages", async () => {
    const q = new ToastQueue(new ManualClock());
    await q.undoable("Archived.", async () => () => Promise.reject(new Error("gone")));
    q.get()[0].action!.run();
    await new Promise((r) => setTimeout(r, 0));
    await q.undoable("Never shown", () => Promise.reject("no rights"));
    expect(texts(q)).toEqual(["error:Couldn’t undo: gone", "error:no rights"]);
  });

  it("a delayed action runs when its toast ends, or is cancelled by Undo", async () => {
    const clock = new ManualClock();
    const q = new ToastQueue(clock);
    const ran: string[] = [];
    q.delayed("Deleting a", () => void ran.push("a"));
    q.delayed("Deleting b", () => void ran.push("b"), 2_000);
    q.get()[0].action!.run();
    expect(texts(q)).toEqual(["info:Deleting b", "info:Cancelled."]);
    clock.advance(5_000);
    await new Promise((r) => setTimeout(r, 0));
    expect(ran).toEqual(["b"]);
  });

  it("a delayed action that fails shows its message", async () => {
    const clock = new ManualClock();
    const q = new ToastQueue(clock);
    q.delayed("Deleting a", () => Promise.reject(new Error("not allowed")));
    clock.advance(5_000);
    await new Promise((r) => setTimeout(r, 0));
    expect(texts(q)).toEqual(["error:not allowed"]);
  });
});
