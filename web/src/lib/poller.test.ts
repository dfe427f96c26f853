// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { ManualClock } from "./clock";
import { listOf, v } from "./decode";
import { cachedDataCleared, persistedJson } from "./persisted";
import { Poller } from "./poller";

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("poller", () => {
  it("runs at once, then after each pause, slower while hidden, never two at a time, and stops on abort", async () => {
    const clock = new ManualClock();
    let hidden = false;
    const runs: number[] = [];
    let finish: (() => void) | null = null;
    const controller = new AbortController();
    const poller = new Poller({
      clock,
      everyMs: 1_000,
      hiddenEveryMs: 5_000,
      signal: controller.signal,
      isHidden: () => hidden,
      run: () =>
        new Promise<void>((resolve) => {
          runs.push(clock.now());
          finish = resolve;
        }),
    });
    const t0 = clock.now();
    poller.start();
    expect(runs).toEqual([t0]);
    void poller.poke(); // one is under way: nothing more
    clock.advance(3_000); // the pause starts only when the run ends
    expect(runs).toHaveLength(1);
    finish!();
    await settle();
    clock.advance(1_000);
    expect(runs).toEqual([t0, t0 + 4_000]);
    hidden = true;
    finish!();
    await settle();
    clock.advance(4_999);
    expect(runs).toHaveLength(2);
    clock.advance(1);
    expect(runs).toHaveLength(3);
    controller.abort();
    finish!();
    await settle();
    expect(clock.pending).toBe(0);
    clock.advance(60_000);
    expect(runs).toHaveLength(3);
    expect(clock.pending).toBe(0);
  });

  it("starts once, never after its signal ended; a poke in a pause starts the pause afresh", async () => {
    const clock = new ManualClock();
    const runs: number[] = [];
    const poller = new Poller({ clock, everyMs: 1_000, isHidden: () => false, run: () => void runs.push(clock.now()) });
    const t0 = clock.now();
    poller.start();
    await settle();
    poller.start();
    await settle();
    expect(runs).toEqual([t0]);
    clock.advance(400);
    await poller.poke();
    expect(runs).toEqual([t0, t0 + 400]);
    clock.advance(999);
    expect(runs).toHaveLength(2);
    clock.advance(1);
    await settle();
    expect(runs).toEqual([t0, t0 + 400, t0 + 1_400]);
    poller.stop();
    const ended = new AbortController();
    ended.abort();
    new Poller({ clock, everyMs: 1_000, signal: ended.signal, isHidden: () => false, run: () => void runs.push(-1) }).start();
    await settle();
    expect(runs).toHaveLength(3);
    expect(clock.pending).toBe(0);
  });

  it("a failing run does not stop it", async () => {
    const clock = new ManualClock();
    let n = 0;
    const poller = new Poller({
      clock,
      everyMs: 10,
      isHidden: () => false,
      run: async () => {
        n++;
        throw new Error("down");
      },
    });
    poller.start();
    await settle();
    clock.advance(10);
    await settle();
    expect(n).toBe(2);
    poller.stop();
  });

  it("with delayFirst, the first run comes after one pause (the caller just read the same)", async () => {
    const clock = new ManualClock();
    let n = 0;
    const poller = new Poller({ clock, everyMs: 100, hiddenEveryMs: 500, delayFirst: true, isHidden: () => true, run: () => void n++ });
    poller.start();
    await settle();
    clock.advance(499);
    expect(n).toBe(0);
    clock.advance(1);
    await settle();
    expect(n).toBe(1);
    poller.stop();
  });

  it("without its own check, the document's visibility sets the pace; a pace given as a function is read at every pause", async () => {
    const clock = new ManualClock();
    let visibility = "hidden";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    let every = 100;
    let n = 0;
    const poller = new Poller({ clock, everyMs: () => every, hiddenEveryMs: 500, run: () => void n++ });
    poller.start();
    await settle();
    clock.advance(499);
    expect(n).toBe(1);
    clock.advance(1);
    await settle();
    expect(n).toBe(2);
    visibility = "visible";
    every = 200;
    clock.advance(500);
    await settle();
    expect(n).toBe(3);
    clock.advance(199);
    expect(n).toBe(3);
    clock.advance(1);
    await settle();
    expect(n).toBe(4);
    poller.stop();
    expect(clock.pending).toBe(0);
    delete (document as { visibilityState?: string }).visibilityState;
  });
});

describe("persisted values", () => {
  it("decode with a default, cache, and forget on the cleared signal", () => {
    localStorage.clear();
    localStorage.setItem("k.list", JSON.stringify(["a", 2, "b"]));
    const list = persistedJson("k.list", listOf(v.string()), () => []);
    expect(list.get()).toEqual(["a", "b"]);
    localStorage.setItem("k.list", "{broken");
    expect(list.get()).toEqual(["a", "b"]); // cached
    cachedDataCleared.emit();
    expect(list.get()).toEqual([]);
    list.set(["c"]);
    expect(localStorage.getItem("k.list")).toBe('["c"]');
  });
});
