// Who is signed in, in which organization, and whether that organization may enter.
import { errorText } from "../native";
import { decodeOr, listOf, text, v } from "../lib/decode";
import { storage } from "../lib/storage";
import { SignedOutError } from "./errors";
import { orgId, orgIdText, type OrgId } from "./orgId";
import { bareId, coreCookieRequest, jsonOf, loadIdentity, type Fetch, type Identity, type TokenSource } from "./platform";
import { ONBOARDING_SETUP_KEY, ORG_SCOPE_KEY } from "./state";

/** The organization scope as it is stored: the person, and the organization as the platform wrote it. */
interface ScopeRecord {
  user: string;
  org: string;
}

/** The stored scope, read: `uuid` as stored (and sent as the scope), `id` to compare. */
export interface StoredScope {
  user: string;
  uuid: string;
  id: OrgId;
}

const nonEmpty = v.pipe(v.string(), v.nonEmpty());
const storedScopeSchema = v.pipe(
  v.object({ user: nonEmpty, org: nonEmpty }),
  v.transform((s): StoredScope => ({ user: s.user, uuid: s.org, id: orgId(s.org) })),
);

/** The organization this window last switched to, and for which person; null when none. */
export function storedScope(): StoredScope | null {
  return decodeOr(v.nullable(storedScopeSchema), storage.getJson<unknown>(ORG_SCOPE_KEY, null), null);
}

export function dropStoredScope(): void {
  storage.remove(ORG_SCOPE_KEY);
}

export function storeScope(scope: ScopeRecord | null): void {
  if (scope) storage.setJson(ORG_SCOPE_KEY, scope);
  else dropStoredScope();
}

/**
 * The identity, in the stored organization when there is one for this person. A stored scope
 * that fails to load (other than by losing the session), that belongs to another person, or
 * that the platform does not honour is dropped and the identity loaded without it.
 */
export async function identityWithScope(
  fetch: Fetch,
  token: TokenSource,
  signal?: AbortSignal,
): Promise<{ identity: Identity; scope: string | null }> {
  const stored = storedScope();
  const load = (scope: string | null) => loadIdentity(fetch, token, scope, signal);
  if (!stored) return { identity: await load(null), scope: null };
  let identity: Identity;
  try {
    identity = await load(stored.uuid);
  } catch (error) {
    if (error instanceof SignedOutError) throw error;
    dropStoredScope();
    return { identity: await load(null), scope: null };
  }
  if (bareId(stored.user) !== bareId(identity.userUuid) || identity.org !== stored.id) {
    dropStoredScope();
    return { identity: await load(null), scope: null };
  }
  return { identity, scope: stored.uuid };
}

// Written without dashes in lower case; older entries may be in another form.
const setupSchema = v.object({ pending: listOf(orgIdText), skipped: listOf(orgIdText) });
type Setup = v.InferOutput<typeof setupSchema>;
const readSetup = (): Setup => decodeOr(setupSchema, storage.getJson<unknown>(ONBOARDING_SETUP_KEY, {}), { pending: [], skipped: [] });

/** Marks the organization's set-up step as skipped (the person entered the main view). */
export function skipSetup(org: OrgId): void {
  const setup = readSetup();
  if (!setup.skipped.includes(org)) setup.skipped.push(org);
  storage.setJson(ONBOARDING_SETUP_KEY, setup);
}

const subscriptionAnswer = v.object({
  platform: v.fallback(v.object({ current_subscription: v.fallback(v.object({ status: text }), () => ({ status: "" })) }), () => ({
    current_subscription: { status: "" },
  })),
});

/** Whether the organization may enter: "ready", or the onboarding step it needs. */
export async function subscriptionGate(fetch: Fetch, token: TokenSource, org: OrgId): Promise<"ready" | "subscribe" | "setup"> {
  try {
    const response = await coreCookieRequest(fetch, token, org, "/subscriptions/available", {
      fallback: "Could not reach billing.",
    });
    const status = decodeOr(subscriptionAnswer, await jsonOf(response), { platform: { current_subscription: { status: "" } } }).platform
      .current_subscription.status;
    if (status !== "active" && status !== "trialing") return "subscribe";
    const setup = readSetup();
    const listed = (l: OrgId[]) => l.includes(org);
    return listed(setup.pending) && !listed(setup.skipped) ? "setup" : "ready";
  } catch (error) {
    return /no active subscription|authentication required/i.test(errorText(error)) ? "subscribe" : "ready";
  }
}
