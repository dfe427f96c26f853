import { describe, expect, it } from "vitest";
import { intlFormat } from "./intlFormats";

/** A formatter that records what it was made for. */
class Made {
  static count = 0;
  constructor(
    readonly locale: string,
    readonly options?: { n: number },
  ) {
    Made.count++;
  }
}
class Other extends Made {}

describe("kept formatters", () => {
  it("are made once per kind, language and options, and given again", () => {
    Made.count = 0;
    const first = intlFormat(Made, "es", { n: 1 });
    expect(first).toMatchObject({ locale: "es", options: { n: 1 } });
    expect(intlFormat(Made, "es", { n: 1 })).toBe(first);
    expect(intlFormat(Made, "en", { n: 1 })).not.toBe(first);
    expect(intlFormat(Made, "es", { n: 2 })).not.toBe(first);
    expect(intlFormat(Made, "es")).not.toBe(first);
    expect(intlFormat(Made, "es")).toBe(intlFormat(Made, "es"));
    expect(intlFormat(Other, "es", { n: 1 })).toBeInstanceOf(Other);
    expect(Made.count).toBe(5);
  });

  it("hold at most 64 of a kind: past them the kept ones are let go", () => {
    class Bounded extends Made {}
    const firsts = Array.from({ length: 64 }, (_, n) => intlFormat(Bounded, "en", { n }));
    // All 64 are still kept.
    expect(firsts.every((format, n) => intlFormat(Bounded, "en", { n }) === format)).toBe(true);
    intlFormat(Bounded, "en", { n: 64 });
    expect(intlFormat(Bounded, "en", { n: 0 })).not.toBe(firsts[0]);
  });
});
