// Each tool declared once: the catalogue the native side serves is the file written from the
// declaration, and a call's arguments are read by the same declaration.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { catalogueText, readArgs, TOOLS } from "./catalogue";

const served = fileURLToPath(new URL("../../../../context/mcp_tools.json", import.meta.url));

describe("the tool catalogue", () => {
  it("is the file the native side embeds (after a change: npm run write:mcp-tools)", () => {
    expect(catalogueText()).toBe(readFileSync(served, "utf8"));
  });

  it("lists the fifteen tools in their order, each required argument declared", () => {
    expect(TOOLS.map((t) => t.name)).toEqual([
      "whoami",
      "list_waiting_decisions",
      "get_decision",
      "list_recent_runs",
      "get_run",
      "list_coding_sessions",
      "list_apps",
      "search",
      "open_in_app",
      "request_approval",
      "computer_screenshot",
      "computer_click",
      "computer_type",
      "computer_key",
      "computer_scroll",
    ]);
    for (const t of TOOLS) for (const name of t.required) expect(Object.keys(t.params), t.name).toContain(name);
  });
});

describe("reading a call's arguments", () => {
  it.each([
    ["nothing: the defaults", "list_waiting_decisions", {}, { include_others: false, limit: 20 }],
    ["not an object: as if nothing came", "list_waiting_decisions", ["x"], { include_others: false, limit: 20 }],
    ["a limit above 50 is 50", "list_waiting_decisions", { limit: 500, include_others: true }, { include_others: true, limit: 50 }],
    ["a limit below 1 is 1, a fraction rounds down", "list_coding_sessions", { limit: -3 }, { limit: 1 }],
    ["a fraction rounds down", "list_coding_sessions", { limit: 7.9 }, { limit: 7 }],
    ["a limit as text is the default", "search", { query: "q", limit: "5" }, { query: "q", limit: 10 }],
    ["only true counts as true", "list_waiting_decisions", { include_others: "yes" }, { include_others: false, limit: 20 }],
    ["search caps at 30", "search", { query: "q", limit: 31 }, { query: "q", limit: 30 }],
    [
      "since_hours within 1..168",
      "list_recent_runs",
      { since_hours: 1000 },
      { status: "all", workflow_type_prefix: undefined, since_hours: 168, limit: 20 },
    ],
    [
      "a known status",
      "list_recent_runs",
      { status: "failed" },
      { status: "failed", workflow_type_prefix: undefined, since_hours: 24, limit: 20 },
    ],
    [
      "an unknown status is null (the tool says which are known)",
      "list_recent_runs",
      { status: "done" },
      { status: null, workflow_type_prefix: undefined, since_hours: 24, limit: 20 },
    ],
    ["text that is not text is none", "get_decision", { decision_id: 42 }, { decision_id: undefined }],
    ["undeclared arguments are left out", "get_run", { run_id: "r1", extra: true }, { run_id: "r1" }],
    ["computer arguments go on as they came, only when they came", "computer_click", { x: "10", y: 20, extra: 1 }, { x: "10", y: 20 }],
  ] as const)("%s", (_, tool, raw, expected) => {
    expect(readArgs(tool, raw)).toStrictEqual(expected);
  });
});
