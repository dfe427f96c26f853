// The generated module is the committed contract's text: a table change that reached
// command-contract.json but not the module (or the other way) fails here.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { COMMAND_CONTRACT } from "../src/native/commands.generated";
import { CONTRACT_JSON, CONTRACT_MODULE, contractModuleText } from "./contract";

describe("the generated command contract module", () => {
  it("is written from the committed contract (after a change of the command table: npm run contract)", () => {
    const json = readFileSync(CONTRACT_JSON, "utf8");
    expect(readFileSync(CONTRACT_MODULE, "utf8")).toBe(contractModuleText(json));
    expect(COMMAND_CONTRACT).toEqual(JSON.parse(json));
  });
});
