// What the page reads of a sign-in token: its claims, or nothing when they can't be read.
import { describe, expect, it } from "vitest";
import { jwtClaims } from "./jwt";

describe("a token's claims", () => {
  it.each([
    ["base64url without padding, with - and _", "h.eyJlbWFpbCI6IsO_w78-Pj8ifQ.s", { email: "ÿÿ>>?" }],
    ["no claims part", "only-a-header", {}],
    ["claims that are a list", "h.WzFd.s", {}],
    ["claims that are a number", "h.Nw.s", {}],
    ["claims that are not UTF-8", "h.eyJlbWFpbCI6Iv8ifQ.s", {}],
    ["claims that are not JSON", "h.bm90IGpzb24.s", {}],
    ["no token", null, {}],
  ])("%s", (_n, token, claims) => {
    expect(jwtClaims(token)).toEqual(claims);
  });
});
