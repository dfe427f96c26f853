import { describe, expect, it } from "vitest";
import { toWellFormed, wellFormedDeep } from "./wellFormed";

const FACE = "\u{1F600}"; // one code point, two UTF-16 units

describe("well-formed strings", () => {
  it.each([
    ["a lone high surrogate at the end", "ab\uD83D", "ab\uFFFD"],
    ["a lone low surrogate at the start", "\uDE00ab", "\uFFFDab"],
    ["two highs in a row before a low", "\uD83D\uD83D\uDE00", `\uFFFD${FACE}`],
    ["a whole pair is kept", `a${FACE}b`, `a${FACE}b`],
    ["plain text", "déjà vu", "déjà vu"],
  ])("%s", (_n, text, expected) => {
    expect(toWellFormed(text)).toBe(expected);
    expect(JSON.stringify(toWellFormed(text))).not.toMatch(/\\ud[89a-f]/i);
  });

  it("reaches every string of a command's arguments, keys too, and leaves the rest", () => {
    const bytes = new Uint8Array([1, 2]);
    expect(wellFormedDeep({ a: ["x\uD800", { "k\uDC00": 1 }], n: 3, b: null, t: true, bytes })).toEqual({
      a: ["x\uFFFD", { "k\uFFFD": 1 }],
      n: 3,
      b: null,
      t: true,
      bytes,
    });
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["a number", 5],
    ["a date", new Date(0)],
    ["raw bytes", new Uint8Array([0xd8, 0x00])],
  ])("passes %s as it is", (_n, value) => {
    expect(wellFormedDeep(value)).toBe(value);
  });
});
