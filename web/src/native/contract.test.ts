// The contract against the native side as its build writes it (build/test/contract/command-contract.json,
// made from the command table, the events the areas send and the window's grants): the same
// commands in the same order, the same argument names and kinds, the same result shapes where
// the native side declares one, the events, and every plugin operation the page calls granted.
import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  COMMAND_ARGS,
  COMMAND_NAMES,
  COMMAND_RESULTS,
  EVENT_NAMES,
  PAGE_ONLY_EVENTS,
  PLUGIN_OPERATIONS,
  UNUSED_NATIVE_EVENTS,
} from "./contract";

interface NativeContract {
  commands: { name: string; args: { name: string; kind: string }[]; raw_body: boolean; result: unknown }[];
  events: string[];
  plugin_operations: string[];
}

const CONTRACT_FILE =
  process.env.VISTREL_COMMAND_CONTRACT ?? new URL("../../../build/test/contract/command-contract.json", import.meta.url).pathname;

function nativeContract(): NativeContract {
  if (!existsSync(CONTRACT_FILE)) {
    throw new Error(`no command contract at ${CONTRACT_FILE}: build the native side first (scripts/build.sh test)`);
  }
  return JSON.parse(readFileSync(CONTRACT_FILE, "utf8")) as NativeContract;
}

describe("contract and the native side", () => {
  const native = nativeContract();
  const byName = new Map(native.commands.map((c) => [c.name, c]));

  it("lists the same commands in the same order, each once", () => {
    expect(native.commands.map((c) => c.name)).toEqual([...COMMAND_NAMES]);
    expect(new Set(COMMAND_NAMES).size).toBe(COMMAND_NAMES.length);
  });

  it.each(COMMAND_NAMES.map((c) => [c]))("%s: the same arguments, in order, of the same kinds", (name) => {
    const c = byName.get(name)!;
    const ours = COMMAND_ARGS[name];
    if (ours === "raw") {
      expect({ raw_body: c.raw_body, args: c.args }).toEqual({ raw_body: true, args: [] });
    } else {
      expect(c.raw_body).toBe(false);
      expect(c.args.map((a) => [a.name, a.kind])).toEqual(ours.map(([key, kind]) => [key, kind]));
    }
  });

  it.each(COMMAND_NAMES.map((c) => [c]))("%s: the same result shape where the native side declares one", (name) => {
    const declared = byName.get(name)!.result;
    if (declared !== "json") expect(COMMAND_RESULTS[name]).toEqual(declared);
  });

  it("listens only to events the native side sends, and to every one it sends but its plugin's own", () => {
    const sent = EVENT_NAMES.filter((e) => !PAGE_ONLY_EVENTS.includes(e));
    expect([...native.events].sort()).toEqual([...sent, ...UNUSED_NATIVE_EVENTS].sort());
  });

  it("calls only plugin operations granted to the window", () => {
    expect(PLUGIN_OPERATIONS.filter((op) => !native.plugin_operations.includes(op))).toEqual([]);
  });
});
