// The runner API token of one organization, kept in the keyring and checked before use.
import type { Clock } from "../lib/clock";
import { services } from "../config/services";
import { sendRequest, type Fetch, type WorkflowClient } from "./platform";
import { orgId } from "./orgId";

export const RUNNER_TOKEN_TTL_SECONDS = 2_592_000;
const DAY_MS = 86_400_000;

export const runnerTokenKey = (org: string) => `merovant.runner-token.${org}`;

export interface RunnerTokenRecord {
  token: string;
  tokenUuid: string;
  expiresAt: string | null;
}

export interface RunnerTokenDeps {
  secureGet(key: string): Promise<string | null>;
  secureSet(key: string, value: string): Promise<unknown>;
  secureDelete(key: string): Promise<unknown>;
  hostname(): Promise<string | null>;
  fetch: Fetch;
  workflows: WorkflowClient;
  clock: Clock;
}

async function readRecord(deps: RunnerTokenDeps, key: string): Promise<RunnerTokenRecord | null> {
  try {
    const v = JSON.parse((await deps.secureGet(key)) ?? "null");
    return v && typeof v.token === "string" && v.token ? v : null;
  } catch {
    return null;
  }
}

/** Which organization a runner token acts for; "rejected" when the workflow API refuses it. */
async function checkToken(deps: RunnerTokenDeps, token: string): Promise<string | null | "rejected"> {
  const response = await sendRequest(deps.fetch, `${services.workflowApi}/api/auth/me`, {
    method: "GET",
    headers: { Accept: "application/json", Authorization: `Bearer ${token}` },
  });
  if (response.status === 401 || response.status === 403) return "rejected";
  if (!response.ok) throw new Error(`Merovant couldn’t check this computer’s token (HTTP ${response.status}).`);
  const body = (await response.json().catch(() => ({}))) as { organization_uuid?: unknown };
  return typeof body.organization_uuid === "string" && body.organization_uuid ? body.organization_uuid : null;
}

const revoke = (deps: RunnerTokenDeps, tokenUuid: string) =>
  deps.workflows.run("identity.api-token.revoke", { token_uuid: tokenUuid }).then(
    () => {},
    () => {},
  );

/** A runner token for the organization: the stored one while it is good, else a new one. */
export async function runnerToken(deps: RunnerTokenDeps, org: string): Promise<string> {
  const key = runnerTokenKey(org);
  const stored = await readRecord(deps, key);
  if (stored) {
    const expires = stored.expiresAt ? Date.parse(stored.expiresAt) : null;
    const fresh = expires === null || Number.isNaN(expires) || expires - deps.clock.now() > DAY_MS;
    if (fresh) {
      const owner = await checkToken(deps, stored.token);
      if (owner !== "rejected" && owner !== null && orgId(owner) === orgId(org)) return stored.token;
      if (owner !== "rejected") await revoke(deps, stored.tokenUuid);
    }
    await Promise.resolve(deps.secureDelete(key)).catch(() => {});
  }
  const host = (await deps.hostname().catch(() => null)) || "this computer";
  const created = await deps.workflows.run("identity.api-token.create", {
    organization_uuid: org,
    name: `Merovant Vistrel runner · ${host}`,
    ttl_seconds: RUNNER_TOKEN_TTL_SECONDS,
  });
  const token =
    typeof created.token === "string" && created.token
      ? created.token
      : typeof created.plaintext_token === "string" && created.plaintext_token
        ? created.plaintext_token
        : null;
  if (!token) throw new Error("Merovant didn’t return a token.");
  const tokenUuid = String(created.token_uuid ?? "");
  const owner = await checkToken(deps, token).catch(() => "rejected" as const);
  if (owner === "rejected" || owner === null || orgId(owner) !== orgId(org)) {
    await revoke(deps, tokenUuid);
    throw new Error(
      "Merovant didn’t bind the new token to this organization, so it was revoked. This needs the server update that ties tokens to one organization.",
    );
  }
  const record: RunnerTokenRecord = {
    token,
    tokenUuid,
    expiresAt: typeof created.expires_at === "string" ? created.expires_at : null,
  };
  await deps.secureSet(key, JSON.stringify(record));
  return token;
}

/** Disconnecting this computer: the stored token is revoked and forgotten, failures ignored. */
export async function forgetRunnerToken(deps: RunnerTokenDeps, org: string): Promise<void> {
  const key = runnerTokenKey(org);
  const stored = await readRecord(deps, key);
  if (stored?.tokenUuid) await revoke(deps, stored.tokenUuid);
  await Promise.resolve(deps.secureDelete(key)).catch(() => {});
}
