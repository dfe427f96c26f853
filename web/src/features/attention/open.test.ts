// Where an item is fixed, and the message that hands it to ZAN.
import { describe, expect, it } from "vitest";
import type { AttentionItem } from "./model";
import { destinationOf, handoffMessage, SEND_TO_ZAN_ASK, sendToZanTitle } from "./open";

const item = (over: Partial<AttentionItem> = {}): AttentionItem => ({
  id: "i1",
  severity: "warning",
  text: "Nightly sync fails",
  detail: null,
  since: null,
  count: null,
  label: "",
  action: null,
  ...over,
});
const card = (workflowType: string, input: Record<string, unknown> = {}, title: string | null = null) =>
  item({ action: { kind: "card", workflowType, input, title } });

describe("where an item leads", () => {
  it.each([
    ["no action: a chat with its text", item(), { kind: "chat", text: "Nightly sync fails", title: "Nightly sync fails" }],
    [
      "ask: a chat with the ask",
      item({ action: { kind: "ask", text: "Why does it fail?" } }),
      { kind: "chat", text: "Why does it fail?", title: "Nightly sync fails" },
    ],
    ["a link", item({ action: { kind: "link", url: "https://x.example" } }), { kind: "link", url: "https://x.example" }],
    ["the founder queue", card("staff.list-founder-queue"), { kind: "decisions" }],
    ["an agent", card("data.agents.health", { agent_config_uuid: "ac1" }), { kind: "agent", configUuid: "ac1" }],
    ["an agent without id", card("agents.list"), { kind: "agent", configUuid: null }],
    ["an agent with an empty id", card("agents.health", { agent_config_uuid: "" }), { kind: "agent", configUuid: null }],
    ["a connection", card("connection.check", { connection_uuid: "k1" }), { kind: "connections", connectionUuid: "k1" }],
    ["a connection whose id is no text", card("connection.check", { connection_uuid: 7 }), { kind: "connections", connectionUuid: null }],
    ["media", card("data.media.usage"), { kind: "media" }],
    ["media by its short name", card("media.quota"), { kind: "media" }],
    ["billing", card("subscription.usage"), { kind: "billing" }],
    [
      "another card: show me its view",
      card("data.runs.failed", {}, "Failed runs"),
      { kind: "chat", text: "Show me Failed runs", title: "Nightly sync fails" },
    ],
    [
      "another card without a view title",
      card("data.runs.failed"),
      { kind: "chat", text: "Show me Nightly sync fails", title: "Nightly sync fails" },
    ],
    [
      "a form: its text",
      item({ action: { kind: "form", workflowType: "runs.retry", input: {}, text: "Retry them" } }),
      { kind: "chat", text: "Retry them", title: "Nightly sync fails" },
    ],
    [
      "a form without text",
      item({ action: { kind: "form", workflowType: "runs.retry", input: {}, text: null } }),
      { kind: "chat", text: "Nightly sync fails", title: "Nightly sync fails" },
    ],
  ])("%s", (_n, i, d) => {
    expect(destinationOf(i)).toEqual(d);
  });
});

const CLOSING =
  "Look these up yourself with the references above. Fix what you can through the platform’s workflows and tell me what you changed. If a step can only be done by me, tell me exactly which step and why.";

describe("the hand-off message", () => {
  it("holds the item, the ask, the facts that are there and the references", () => {
    const i = item({
      text: "Nightly   sync\nfails",
      severity: "critical",
      detail: "3 of 3 runs",
      count: 3,
      since: "2024-05-01T02:00:00Z",
      label: "Runs",
      action: { kind: "card", workflowType: "data.runs.failed", input: { pipeline: "p1" }, title: null },
    });
    expect(handoffMessage(i, SEND_TO_ZAN_ASK).split("\n")).toEqual([
      "Nightly   sync",
      "fails",
      "",
      "Find out why this is happening and fix the cause.",
      "",
      "What I see:",
      "- Severity: critical",
      "- Detail: 3 of 3 runs",
      "- How many: 3",
      "- Since: 2024-05-01T02:00:00Z",
      "- Area: Runs",
      "",
      "References:",
      "- Needs-you item: i1",
      "- Where ZAN found it: data.runs.failed",
      '- With input: {"pipeline":"p1"}',
      "",
      CLOSING,
    ]);
    expect(sendToZanTitle(i)).toBe("Nightly sync fails");
  });

  it.each([
    [
      "a card without input",
      item({ action: { kind: "card", workflowType: "w", input: {}, title: null } }),
      ["- Needs-you item: i1", "- Where ZAN found it: w"],
    ],
    [
      "a form",
      item({ action: { kind: "form", workflowType: "f", input: {}, text: null } }),
      ["- Needs-you item: i1", "- Workflow that fixes it: f", "- With input: {}"],
    ],
    ["a link", item({ action: { kind: "link", url: "https://x.example" } }), ["- Needs-you item: i1", "- Link: https://x.example"]],
    ["an item without action", item(), ["- Needs-you item: i1"]],
  ])("references of %s", (_n, i, refs) => {
    const lines = handoffMessage(i, "Ask").split("\n");
    expect(lines.slice(lines.indexOf("References:") + 1, -2)).toEqual(refs);
    // Only the facts the item has: no empty detail, count or time.
    expect(lines.slice(lines.indexOf("What I see:") + 1, lines.indexOf("References:") - 1)).toEqual(["- Severity: warning"]);
  });
});
