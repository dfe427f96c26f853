import { describe, expect, it } from "vitest";
import { toWellFormed } from "../native/wellFormed";
import { codePointLength, collapseSpace, cutText, ellipsize } from "./text";

const FACE = "\u{1F600}"; // one code point, two UTF-16 units

describe("cutting texts by code points", () => {
  it.each([
    ["plain", "abcdef", 3, "abc"],
    ["shorter than the cut", "ab", 5, "ab"],
    ["a pair right at the cut stays whole", `ab${FACE}cd`, 3, `ab${FACE}`],
    ["a pair right after the cut is left out whole", `ab${FACE}cd`, 2, "ab"],
    ["only pairs", FACE.repeat(4), 2, FACE.repeat(2)],
    ["nothing", "abc", 0, ""],
    ["less than nothing", "abc", -1, ""],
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

describe("shortening texts", () => {
  it.each([
    ["5 characters stay", "abcde", "abcde"],
    ["6 become 4 and an ellipsis", "abcdef", "abcd…"],
    ["pairs count once", FACE.repeat(6), `${FACE.repeat(4)}…`],
  ])("%s", (_n, text, expected) => {
    expect(ellipsize(text, 5)).toBe(expected);
  });

  it("makes runs of white space one blank and trims the ends", () => {
    expect(collapseSpace(" \t a \n\n b  c \u00a0")).toBe("a b c");
  });
});
