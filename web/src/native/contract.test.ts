// The contract against the native dispatcher's own table: same names, same order, same argument keys.
import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { COMMAND_ARGS, COMMAND_NAMES } from "./contract";

const TABLE = new URL("../../../src/lib/command_table.cpp", import.meta.url).pathname;

function nativeTable(source: string): { name: string; args: string[] | "raw" }[] {
  const body = source.slice(source.indexOf("kTable"));
  const out: { name: string; args: string[] | "raw" }[] = [];
  for (const m of body.matchAll(/\b(c|raw|chat)\("([a-z_]+)",\s*E::\w+(?:,\s*\{([\s\S]*?)\}\))?/g)) {
    const [, kind, name, args] = m;
    out.push({ name, args: kind === "raw" ? "raw" : [...(args ?? "").matchAll(/\{"([A-Za-z]+)",/g)].map((a) => a[1]) });
  }
  return out;
}

describe.skipIf(!existsSync(TABLE))("contract and the native command table", () => {
  it("lists the same commands with the same argument keys", () => {
    const native = nativeTable(readFileSync(TABLE, "utf8"));
    expect(native.map((c) => c.name)).toEqual([...COMMAND_NAMES]);
    for (const c of native) expect([c.name, c.args]).toEqual([c.name, COMMAND_ARGS[c.name as keyof typeof COMMAND_ARGS]]);
  });
});
