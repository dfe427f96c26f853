// The contract beside the bridge. command-contract.json is the file the native build writes
// from its command table, committed as it is (the native test command_contract_committed fails
// while the two differ); commands.generated.ts is written from it (scripts/contract.test.ts), and
// the page's command types come from that. The events and plugin operations the page uses are
// held to it here.
import { describe, expect, it } from "vitest";
import { COMMAND_CONTRACT } from "./commands.generated";
import {
  EVENT_NAMES,
  PAGE_ONLY_EVENTS,
  PLUGIN_OPERATIONS,
  UNUSED_NATIVE_EVENTS,
  type ArgsOf,
  type CommandContract,
  type ResultOf,
} from "./contract";
import { invoke } from "./index";

const native: CommandContract = COMMAND_CONTRACT;

describe("the committed command contract", () => {
  it("names each command once", () => {
    const names = native.commands.map((c) => c.name);
    expect(new Set(names).size).toBe(names.length);
  });

  it("listens only to events the native side sends, and to every one it sends but its plugin's own", () => {
    const sent = EVENT_NAMES.filter((e) => !PAGE_ONLY_EVENTS.includes(e));
    expect([...native.events].sort()).toEqual([...sent, ...UNUSED_NATIVE_EVENTS].sort());
  });

  it("calls only plugin operations granted to the window", () => {
    expect(PLUGIN_OPERATIONS.filter((op) => !native.plugin_operations.includes(op))).toEqual([]);
  });

  it("types each call by the table: a wrong argument does not compile", () => {
    // Type-checked, never run (the type check fails on a line marked here that compiles).
    const calls = () => {
      // @ts-expect-error a u32 is a number
      void invoke("set_attention_count", { count: "3" });
      // @ts-expect-error every argument of a kind other than "opt_" is required
      void invoke("notify", { id: "n", title: "t" });
      // @ts-expect-error an argument the command does not read
      void invoke("lima_logs", { lines: 3, follow: true });
      // @ts-expect-error a name that is not in the table
      void invoke("lima_launch");
      // @ts-expect-error a raw-body command takes the bytes
      void invoke("save_download", { name: "a.txt" });
      // @ts-expect-error a command without arguments takes none
      void invoke("pkce_pair", { state: "s" });
      void invoke("lima_logs", {});
      void invoke("plim_close", { connection: "c", session: null });
      void invoke("set_tray_items", { items: [{ id: "d1", label: "Deploy" }], decisions: 1 });
    };
    const optional: ArgsOf<"lima_create"> = { cpus: 2, memoryGib: 4, diskGib: 60 };
    const cancelled: ResultOf<"lima_cancel"> = false;
    // @ts-expect-error a nullable result field may be null
    const digest: string = ({} as ResultOf<"broker_status">).image_digest;
    expect([typeof calls, optional.operation, cancelled, typeof digest]).toEqual(["function", undefined, false, "undefined"]);
  });
});
