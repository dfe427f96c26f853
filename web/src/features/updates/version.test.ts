import { describe, expect, it } from "vitest";
import { compareVersions, isNewer } from "./version";

describe("version order", () => {
  it.each([
    ["v1.2.10", "1.2.9", 1],
    ["1.2.0-beta", "1.2", 0],
    ["1.2.3-beta", "1.2.2", 1],
    ["1.2.3-beta", "1.2.3", 0],
    ["1.10.0", "1.9.9", 1],
    ["1.2.0+build.7", "1.2.0", 0],
    ["V2", "1.99.99", 1],
    ["1.x.3", "1.0.3", 0],
    ["0.1.69", "0.1.70", -1],
    ["1.2.3.4", "1.2.3", 1],
  ])("%s against %s", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });

  it.each([
    ["0.1.70", "0.1.69", true],
    ["1.2.0-beta", "1.2", false],
    ["0.0.1", null, true],
    ["", null, false],
    [null, "1.0.0", false],
  ])("is %s newer than %s", (offered, running, expected) => {
    expect(isNewer(offered, running)).toBe(expected);
  });
});
