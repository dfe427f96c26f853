// The native side's argument check, as the fake bridge applies it: a command called with a
// missing argument or one of the wrong kind is refused with the dispatcher's text, so a page
// that would fail against the real program fails in the tests too.
import { COMMAND_CONTRACT } from "../native/commands.generated";
import type { ArgKind, CommandContract } from "../native/contract";

const commands = new Map((COMMAND_CONTRACT as CommandContract).commands.map((c) => [c.name, c]));

/** How the native reader names a value it did not expect. */
function described(v: unknown): string {
  if (v === null) return "null";
  if (typeof v === "boolean") return `boolean \`${v}\``;
  if (typeof v === "number") return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (typeof v === "string") return `string ${JSON.stringify(v)}`;
  if (Array.isArray(v)) return "sequence";
  return "map";
}

const type = (v: unknown, expected: string) => `invalid type: ${described(v)}, expected ${expected}`;
const value = (v: unknown, expected: string) => `invalid value: ${described(v)}, expected ${expected}`;
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function unsigned(v: unknown, max: number, name: string): string | null {
  if (typeof v !== "number") return type(v, name);
  if (!Number.isInteger(v) || v < 0 || v > max) return value(v, name);
  return null;
}

function problem(kind: ArgKind, v: unknown): string | null {
  switch (kind) {
    case "text":
    case "opt_text":
      return typeof v === "string" ? null : type(v, "a string");
    case "u32":
    case "opt_u32":
      return unsigned(v, 0xffff_ffff, "u32");
    case "u64":
    case "opt_u64":
      return unsigned(v, Number.MAX_SAFE_INTEGER, "u64");
    case "bool":
      return typeof v === "boolean" ? null : type(v, "a boolean");
    case "texts":
      if (!Array.isArray(v)) return type(v, "a sequence");
      return v.map((x) => problem("text", x)).find((p) => p) ?? null;
    case "value":
      return null;
    case "tray_items":
      if (!Array.isArray(v)) return type(v, "a sequence");
      for (const item of v) {
        if (!isObject(item)) return type(item, "struct TrayItem");
        for (const field of ["id", "label"]) {
          if (!(field in item)) return `missing field \`${field}\``;
          if (typeof item[field] !== "string") return type(item[field], "a string");
        }
      }
      return null;
    case "event":
      if (!isObject(v)) return type(v, "struct UnsignedEvent");
      if (!("kind" in v)) return "missing field `kind`";
      if (!("content" in v)) return "missing field `content`";
      if (!("tags" in v)) return "missing field `tags`";
      return (
        unsigned(v.kind, 0xffff, "u16") ??
        problem("text", v.content) ??
        (Array.isArray(v.tags) && v.tags.every((t) => Array.isArray(t) && t.every((x) => typeof x === "string"))
          ? null
          : type(v.tags, "a sequence"))
      );
    case "computer_use":
      if (!isObject(v)) return type(v, "struct ComputerUseRequest");
      if (!("action" in v)) return "missing field `action`";
      return problem("text", v.action);
  }
}

/** The dispatcher's refusal of a call's arguments, or null when it would read them. */
export function refusedArguments(command: string, args: unknown): string | null {
  const declared = commands.get(command);
  if (!declared || declared.raw_body) return null;
  const given = isObject(args) ? args : {};
  for (const { name: key, kind } of declared.args) {
    const v = given[key];
    const optional = kind.startsWith("opt_");
    if (v === undefined && !optional) {
      return `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`;
    }
    if (optional && (v === undefined || v === null)) continue;
    const reason = problem(kind, v);
    if (reason) return `invalid args \`${key}\` for command \`${command}\`: ${reason}`;
  }
  return null;
}
