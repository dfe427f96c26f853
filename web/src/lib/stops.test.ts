import { afterEach, describe, expect, it, vi } from "vitest";
import { Stops } from "./stops";

describe("stops", () => {
  afterEach(() => vi.restoreAllMocks());

  it("runs every stop once, the last added first, even past one that fails", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const ran: string[] = [];
    const stops = new Stops();
    stops.add(() => ran.push("first"));
    stops.add(null);
    stops.add(undefined);
    stops.add(() => {
      ran.push("failing");
      throw new Error("gone");
    });
    stops.add(() => ran.push("last"));

    stops.stopAll();
    expect(ran).toEqual(["last", "failing", "first"]);
    expect(error).toHaveBeenCalledWith("stop failed:", new Error("gone"));
    expect(error).toHaveBeenCalledTimes(1);

    stops.stopAll();
    expect(ran).toHaveLength(3);
    stops.add(() => ran.push("later"));
    stops.stopAll();
    expect(ran).toEqual(["last", "failing", "first", "later"]);
  });
});
