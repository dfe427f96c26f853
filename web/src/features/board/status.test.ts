import { expect, it } from "vitest";
import { choiceText, statusText } from "./status";

it.each([
  ["waiting_for_input", "Waiting for input"],
  ["option_a", "Option a"],
  ["wait_for_QA", "Wait for QA"],
  ["wait_for_qa", "Wait for QA"],
  ["WAIT_FOR_QA", "Wait for QA"],
  ["Ship-to-EU", "Ship to EU"],
  ["open_pr_for_ci", "Open PR for CI"],
  ["quality_review", "Quality review"],
  // Every short name kept in capitals, and runs of separators read as one space.
  ["api_cd_id_mcp_sla_sso_ui_url_ux_vm", "API CD ID MCP SLA SSO UI URL UX VM"],
  ["ship--to__the-_vm", "Ship to the VM"],
  ["  ", ""],
])("%s reads %s", (value, text) => {
  expect(statusText(value)).toBe(text);
});

it("a choice's own label stands as it is", () => {
  expect(choiceText({ decision: "wait_for_qa", label: "Wait for the QA team", description: "" })).toBe("Wait for the QA team");
  expect(choiceText({ decision: "wait_for_qa", label: "wait_for_qa", description: "" })).toBe("Wait for QA");
});
