import { describe, expect, it } from "vitest";
import { codePointLength, cutText, ellipsize, toWellFormed, wellFormedDeep } from "./text";

const FACE = "\u{1F600}"; // one code point, two UTF-16 units

describe("cutting texts by code points", () => {
  it.each([
    ["plain", "abcdef", 3, "abc"],
    ["shorter than the cut", "ab", 5, "ab"],
    ["a pair right at the cut stays whole", `ab${FACE}cd`, 3, `ab${FACE}`],
    ["a pair right after the cut is left out whole", `ab${FACE}cd`, 2, "ab"],
    ["only pairs", FACE.repeat(4), 2, FACE.repeat(2)],
    ["nothing", "abc", 0, ""],
  ])("%s", (_n, text, max, expected) => {
    expect(cutText(text, max)).toBe(expected);
    expect(toWellFormed(cutText(text, max))).toBe(cutText(text, max));
  });

  it.each([
    ["160 characters stay", "x".repeat(160), "x".repeat(160)],
    ["161 become 157 and an ellipsis", "x".repeat(161), `${"x".repeat(157)}…`],
    ["pairs count once and are never split", FACE.repeat(161), `${FACE.repeat(157)}…`],
  ])("%s", (_n, text, expected) => {
    expect(ellipsize(text, 160, 157)).toBe(expected);
    expect(codePointLength(ellipsize(text, 160, 157))).toBeLessThanOrEqual(160);
  });
});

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
      a: ["x\uFFFD", { "k\uFFFD": 1 }], n: 3, b: null, t: true, bytes,
    });
  });
});
