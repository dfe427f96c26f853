// The person's organizations, and whether the platform lets this window act in another one.
import { decodeOr, listOf, text, v } from "../lib/decode";
import { orgId, orgIdText, type OrgId } from "./orgId";
import type { WorkflowClient } from "./platform";
import type { Organization } from "./state";

const membership = v.pipe(
  v.object({ organization_uuid: text, uuid: text, organization_name: text, name: text }),
  v.transform((m) => {
    const uuid = m.organization_uuid || m.uuid;
    return { uuid, id: orgId(uuid), name: m.organization_name || m.name || "Organization" };
  }),
);
const membershipsAnswer = v.object({ memberships: listOf(membership), organizations: listOf(membership) });
const whoamiAnswer = v.object({ organization_uuid: orgIdText });

/** The person's organizations, sorted by name ("Organization" when a name is missing). */
export async function listOrganizations(workflows: WorkflowClient, userUuid: string): Promise<Organization[]> {
  // Stryker disable ArrayDeclaration: a row without an id is left out below
  const answer = decodeOr(membershipsAnswer, await workflows.run("identity.membership.query-by-user", { user_uuid: userUuid }), {
    memberships: [],
    organizations: [],
  });
  // Stryker restore ArrayDeclaration
  const rows = answer.memberships.length > 0 ? answer.memberships : answer.organizations;
  return rows.filter((o) => o.uuid).sort((a, b) => a.name.localeCompare(b.name));
}

/** The organization the workflow API acts in for this client's scope; "" when it names none. */
export async function whoamiOrganization(workflows: WorkflowClient): Promise<OrgId> {
  return decodeOr(whoamiAnswer, await workflows.run("identity.user.whoami", {}), { organization_uuid: orgId("") }).organization_uuid;
}
