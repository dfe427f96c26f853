// The person's organizations as the window lists them, from either of the platform's answers.
import { describe, expect, it } from "vitest";
import { listOrganizations, whoamiOrganization } from "./organizations";
import type { WorkflowClient } from "./platform";

/** A workflow client whose membership query answers `answer`, recording what it was asked. */
function client(answer: unknown) {
  const asked: unknown[] = [];
  const workflows = {
    run: async (type: string, data: unknown) => (asked.push([type, data]), answer),
  } as unknown as WorkflowClient;
  return { workflows, asked };
}

describe("the person's organizations", () => {
  it.each([
    [
      "memberships, sorted by name",
      {
        memberships: [
          { organization_uuid: "B-2", organization_name: "Zeta" },
          { uuid: "A-1", name: "Alpha" },
        ],
      },
      [
        ["A-1", "a1", "Alpha"],
        ["B-2", "b2", "Zeta"],
      ],
    ],
    [
      "organizations when there are no memberships",
      { memberships: [], organizations: [{ uuid: "C-3", name: "Gamma" }] },
      [["C-3", "c3", "Gamma"]],
    ],
    [
      "a row without an id left out, one without a name named for what it is",
      { memberships: [{ organization_name: "Nobody" }, { organization_uuid: "D-4" }] },
      [["D-4", "d4", "Organization"]],
    ],
    ["an unreadable answer as none", { memberships: "x" }, []],
    ["no answer as none", null, []],
    ["an answer that is a list as none", [{ uuid: "E-5", name: "Epsilon" }], []],
  ])("%s", async (_n, answer, listed) => {
    const { workflows, asked } = client(answer);
    const organizations = await listOrganizations(workflows, "u-1");
    expect(organizations.map((o) => [o.uuid, o.id, o.name])).toEqual(listed);
    expect(asked).toEqual([["identity.membership.query-by-user", { user_uuid: "u-1" }]]);
  });
});

describe("the organization the workflow API acts in", () => {
  it.each([
    ["named with dashes", { organization_uuid: "AB-12" }, "ab12"],
    ["named by none", {}, ""],
    ["no answer", null, ""],
  ])("%s", async (_n, answer, id) => {
    const { workflows, asked } = client(answer);
    expect(await whoamiOrganization(workflows)).toBe(id);
    expect(asked).toEqual([["identity.user.whoami", {}]]);
  });
});
