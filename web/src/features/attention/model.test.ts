// Needs-you items decoded by their rules, their order, and those the person never sees.
import { describe, expect, it } from "vitest";
import { v } from "../../lib/decode";
import { answerHeartbeat, heartbeatOf, itemSchema, listSchema, visibleItems, type AttentionItem } from "./model";

const base = { id: "i1", severity: "warning", text: "Runs fail" };
const decode = (raw: unknown) => {
  const r = v.safeParse(itemSchema, raw);
  return r.success ? r.output : null;
};

describe("an attention item", () => {
  it.each([
    ["a blank id", { ...base, id: "   " }],
    ["no id", { severity: "info", text: "x" }],
    ["an unknown severity", { ...base, severity: "urgent" }],
    ["an empty text", { ...base, text: "" }],
    ["a text that is no text", { ...base, text: 42 }],
  ])("is dropped with %s", (_n, raw) => {
    expect(decode(raw)).toBeNull();
    expect(v.parse(listSchema, { attention: [raw, base] }).items.map((i) => i.id)).toEqual(["i1"]);
  });

  it("reads its optional fields by their rules", () => {
    expect(decode({ ...base, detail: "", since: "", count: 3.9, label: 7 })).toEqual({
      id: "i1",
      severity: "warning",
      text: "Runs fail",
      detail: null,
      since: null,
      count: 3,
      label: "",
      action: null,
    });
    expect(decode({ ...base, count: Number.POSITIVE_INFINITY })?.count).toBeNull();
  });

  it.each<[string, unknown, AttentionItem["action"]]>([
    ["ask", { kind: "ask", text: "Why?" }, { kind: "ask", text: "Why?" }],
    ["ask without text", { kind: "ask" }, null],
    ["an https link", { kind: "link", url: "https://example.com/x" }, { kind: "link", url: "https://example.com/x" }],
    ["a link that is not https", { kind: "link", url: "http://example.com" }, null],
    ["a javascript link", { kind: "link", url: "javascript:alert(1)" }, null],
    [
      "a form",
      { kind: "form", workflow_type: "connection.reauth", text: "Reconnect" },
      { kind: "form", workflowType: "connection.reauth", input: {}, text: "Reconnect" },
    ],
    ["a form without workflow", { kind: "form", input: { a: 1 } }, null],
    [
      "a card",
      { kind: "card", source: { workflow_type: "data.runs.failed", input: { n: 1 }, view: { title: "Failed runs" } } },
      { kind: "card", workflowType: "data.runs.failed", input: { n: 1 }, title: "Failed runs" },
    ],
    ["a card without source", { kind: "card" }, null],
    ["an unknown kind", { kind: "dance" }, null],
  ])("action %s", (_n, action, expected) => {
    expect(decode({ ...base, action })?.action).toEqual(expected);
  });
});

describe("visible items", () => {
  it("are sorted critical to step, keep the platform's order within a severity, and never show the founder queue", () => {
    const items = [
      { ...base, id: "s1", severity: "step" },
      { ...base, id: "w1" },
      { ...base, id: "staff:founder-queue:42", severity: "critical" },
      { ...base, id: "c1", severity: "critical" },
      { ...base, id: "i1", severity: "info" },
      { ...base, id: "w2" },
      { ...base, id: "staff:founder-queue", severity: "critical" },
      { ...base, id: "staff:founder-queued", severity: "critical" },
    ].map((raw) => decode(raw)!);
    expect(visibleItems(items).map((i) => i.id)).toEqual(["c1", "staff:founder-queued", "w1", "w2", "i1", "s1"]);
  });
});

describe("the heartbeat", () => {
  it.each([
    ["ACTIVE", "active"],
    ["paused", "paused"],
    ["Off", "off"],
    ["pending", "pending"],
    ["failed: token", "failed"],
    ["Failed", "failed"],
    ["sleeping", "unknown"],
    [3, "unknown"],
  ])("%s reads as %s", (raw, hb) => {
    expect(heartbeatOf(raw)).toBe(hb);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["its own status", { heartbeat_status: "Paused", surface: { heartbeat: { status: "active" } } }, "paused"],
    ["the surface's", { surface: { heartbeat: { status: "failed: token expired" } } }, "failed"],
    ["none", { surface: "broken" }, "unknown"],
  ])("of an answer with %s", (_n, answer, hb) => {
    expect(answerHeartbeat(answer)).toBe(hb);
  });
});
