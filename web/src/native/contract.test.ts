// The contract against the native dispatcher's own table, as the native build writes it
// (build/test/contract/command-contract.json): same names, same order, same argument keys.
import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { COMMAND_ARGS, COMMAND_NAMES } from "./contract";

interface NativeContract {
  commands: { name: string; args: { name: string; kind: string }[]; raw_body: boolean; result: unknown }[];
  events: string[];
  plugin_operations: string[];
}

const CONTRACT_FILE =
  process.env.VISTREL_COMMAND_CONTRACT ??
  new URL("../../../build/test/contract/command-contract.json", import.meta.url).pathname;

function nativeContract(): NativeContract {
  if (!existsSync(CONTRACT_FILE)) {
    throw new Error(`no command contract at ${CONTRACT_FILE}: build the native side first (scripts/build.sh test)`);
  }
  return JSON.parse(readFileSync(CONTRACT_FILE, "utf8")) as NativeContract;
}

describe("contract and the native command table", () => {
  it("lists the same commands with the same argument keys", () => {
    const native = nativeContract().commands;
    expect(native.map((c) => c.name)).toEqual([...COMMAND_NAMES]);
    for (const c of native) {
      const args = c.raw_body ? "raw" : c.args.map((a) => a.name);
      expect([c.name, args]).toEqual([c.name, COMMAND_ARGS[c.name as keyof typeof COMMAND_ARGS]]);
    }
  });
});
