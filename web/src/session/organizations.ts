// The person's organizations, whether the platform lets this window act in another one, and
// moving the window to another one. The signed-in work loads this module when it first reads
// them, once the window is in (signedIn.ts): a start's first view goes without it.
import type { Clock } from "../lib/clock";
import { decodeOr, listOf, text, v } from "../lib/decode";
import { t } from "../i18n/i18n";
import { isPlatformFailure, SignedOutError } from "./errors";
import { failureReason } from "./failure";
import { storeScope } from "./identity";
import { orgId, orgIdText, type OrgId } from "./orgId";
import { isStale, type OrgSession } from "./orgSession";
import { loadIdentity, WorkflowClient, type Fetch, type Identity, type TokenSource } from "./platform";
import type { Toasts } from "../lib/toasts";
import { emptyBoard, SESSION_EXPIRED, type AppState, type Organization, type StateUpdate } from "./state";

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

/** What the reads below need of the session. */
export interface OrganizationsHost {
  fetch: Fetch;
  /** The stored access token (the identity's reads). */
  accessToken: TokenSource;
  /** The session's token (the workflow API's requests). */
  token: TokenSource;
  clock: Clock;
}

/** What the session keeps of the person's organizations. */
export interface OrganizationsRead {
  organizations: Organization[];
  workflowOrgUuid: OrgId | null;
  orgSwitching: AppState["orgSwitching"];
}

/**
 * Reads the person's organizations for the window's organization session, the one the workflow
 * API acts in, and whether it acts in another when asked (one probe). `homeFound` hears the
 * account's own organization (the identity without a scope) as soon as it is read.
 */
export async function readOrganizations(
  org: OrgSession,
  identity: Identity,
  host: OrganizationsHost,
  homeFound: (home: OrgId | null) => void,
): Promise<OrganizationsRead> {
  const organizations = await org.guard(listOrganizations(org.workflows, identity.userUuid));
  const workflowOrgUuid = (await org.guard(whoamiOrganization(org.workflows))) || null;
  const home = await org.guard(loadIdentity(host.fetch, host.accessToken, null, org.signal).catch(() => null));
  homeFound(home?.org ?? null);
  const others = organizations.filter((o) => o.id !== identity.org);
  let orgSwitching: AppState["orgSwitching"] = "available";
  if (others.length > 0) {
    const probe = new WorkflowClient(host.fetch, host.token, host.clock, () => others[0].uuid, org.signal);
    const scoped = await org.guard(whoamiOrganization(probe).catch(() => null));
    orgSwitching = scoped === others[0].id ? "available" : "unavailable";
  }
  return { organizations, workflowOrgUuid, orgSwitching };
}

/**
 * The identity of a window moved to `target` (in the scope it asked for), once both the identity
 * and the workflow API answer for it; an error when either answers for another organization.
 */
export async function confirmMove(org: OrgSession, target: Organization, scope: string | null, host: OrganizationsHost): Promise<Identity> {
  const moved = await org.guard(loadIdentity(host.fetch, host.accessToken, scope, org.signal));
  const whoami = await org.guard(whoamiOrganization(org.workflows));
  if (moved.org !== target.id || whoami !== target.id) throw new Error("moved elsewhere");
  return moved;
}

/** What a move needs of the signed-in work (`SignedInWork` in signedIn.ts). */
export interface MoveHost {
  readonly session: {
    readonly toasts: Toasts;
    readonly deps: { view?: { organizationLeft(): void } };
    get(): AppState;
    update(change: StateUpdate): void;
    refreshBoard(): Promise<void>;
    didSignOut(message?: string): void;
  };
  readonly live: { start(): void; stop(): void };
  readonly person: AbortController;
  readonly orgSession: OrgSession | null;
  readonly homeOrganization: OrgId | null;
  enterOrganization(identity: Identity, scope: string | null): OrgSession;
  orgChanged(org: OrgSession): void;
  organizationsHost(): OrganizationsHost;
}

/**
 * Moves the window to another organization; both the identity and the workflow API must follow.
 * A move that did not take brings the window back to the organization it left.
 */
export async function moveWindow(work: MoveHost, target: Organization): Promise<boolean> {
  const session = work.session;
  const identity = session.get().identity;
  const previous = work.orgSession;
  if (!identity || !previous) return false;
  const person = work.person.signal;
  const home = work.homeOrganization ?? session.get().globalOrgUuid;
  const scope = home === target.id ? null : target.uuid;
  work.live.stop();
  const org = work.enterOrganization({ ...identity, organizationUuid: target.uuid, org: target.id, organizationName: target.name }, scope);
  session.update({ board: emptyBoard(), hasLoaded: false });
  session.deps.view?.organizationLeft();
  try {
    const moved = await confirmMove(org, target, scope, work.organizationsHost());
    storeScope(scope ? { user: moved.userUuid, org: target.uuid } : null);
    session.update({ identity: moved, workflowOrgUuid: target.id });
    work.live.start();
    void session.refreshBoard();
    work.orgChanged(org);
    session.toasts.info(`Working in ${target.name}. The web and MCP keep their own organization.`);
    return true;
  } catch (error) {
    if (person.aborted || isStale(error)) return false;
    if (error instanceof SignedOutError) {
      session.didSignOut(SESSION_EXPIRED);
      return false;
    }
    // The old organization returns, as a fresh session (the work of the failed one is dropped).
    const back = work.enterOrganization(identity, previous.scope);
    work.live.start();
    void session.refreshBoard();
    work.orgChanged(back);
    session.toasts.error(
      isPlatformFailure(error)
        ? t("organization.moveFailed", { name: target.name, reason: failureReason("organizations: moving the window", error) })
        : `The platform didn’t move this window to ${target.name}.`,
    );
    return false;
  }
}
