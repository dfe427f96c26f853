import { describe, expect, it } from "vitest";
import { lazyView } from "./lazyView";

describe("a view loaded ahead", () => {
  it("loads its module once, however often it is asked to", async () => {
    let loads = 0;
    const View = () => null;
    const view = lazyView(async () => (loads++, { default: View }));
    const [first, second] = await Promise.all([view.load(), view.load()]);
    expect(loads).toBe(1);
    expect(first).toBe(second);
    expect(first).toEqual({ default: View });
  });
});
