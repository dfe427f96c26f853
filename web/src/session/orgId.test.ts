// An organization id reads the same whichever of the platform's forms it came in.
import { describe, expect, it } from "vitest";
import { v } from "../lib/decode";
import { orgIdText } from "./orgId";

describe("organization ids", () => {
  it.each([
    ["with dashes, upper case", "AB12CD34-0000-4000-8000-0000000000EF"],
    ["with dashes, lower case", "ab12cd34-0000-4000-8000-0000000000ef"],
    ["without dashes, upper case", "AB12CD340000400080000000000000EF"],
    ["without dashes, lower case", "ab12cd340000400080000000000000ef"],
  ])("%s reads as the one id", (_, written) => {
    expect(v.parse(orgIdText, written)).toBe("ab12cd340000400080000000000000ef");
  });

  it.each([[null], [{}], [undefined]])("%s reads as no organization", (written) => {
    expect(v.parse(orgIdText, written)).toBe("");
  });
});
