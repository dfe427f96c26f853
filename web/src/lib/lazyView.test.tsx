// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { Suspense } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { lazyView } from "./lazyView";

afterEach(cleanup);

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

  it("draws in the same render", async () => {
    const View = lazyView(async () => ({ default: () => <p>drawn</p> }));
    await View.load();
    render(
      <Suspense fallback={<p>waiting</p>}>
        <View />
      </Suspense>,
    );
    expect(screen.getByText("drawn")).toBeTruthy();
  });

  it("a view not loaded yet waits once, then draws", async () => {
    const View = lazyView(async () => ({ default: () => <p>drawn</p> }));
    render(
      <Suspense fallback={<p>waiting</p>}>
        <View />
      </Suspense>,
    );
    expect(screen.getByText("waiting")).toBeTruthy();
    await act(() => View.load());
    expect(await screen.findByText("drawn")).toBeTruthy();
  });
});
