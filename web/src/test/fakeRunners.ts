// The runner side of the fake platform: runner groups with their instances, the organization's
// storage spaces, group creation, and runner API tokens (made, checked and revoked) for the
// "This computer" page, in unit tests and in the real program.
import type { FakePlatform } from "./fakePlatform";

export interface FakeGroup {
  uuid: string;
  name: string;
  description?: string;
  backend_type: string;
  hosted?: boolean;
  config?: Record<string, unknown>;
}
export interface FakeInstance {
  uuid: string;
  status: string;
  liveness: string;
  draining?: boolean;
  capabilities?: string[];
  max_concurrency: number;
  available_capacity?: number;
  last_heartbeat_at?: string | null;
}

const done = (state_data: Record<string, unknown>) => ({ is_terminal: true, state_data });

export class FakeRunners {
  groups: FakeGroup[] = [];
  instances = new Map<string, FakeInstance[]>();
  spaces: { storage_space_uuid: string; label?: string }[] = [];
  /** The organization each runner token that was made acts for. */
  readonly tokens = new Map<string, string>();
  readonly revoked: string[] = [];
  readonly created: Record<string, unknown>[] = [];
  private seq = 0;

  constructor(platform: FakePlatform) {
    platform.workflow("data.runner.list-groups", () => done({ items: this.groups }));
    platform.workflow("data.runner.list-instances", (d) => done({ items: this.instances.get(String(d.runner_group_uuid)) ?? [] }));
    platform.workflow("data.runner.get-group", (d) => done({ group: this.groups.find((g) => g.uuid === d.runner_group_uuid) ?? {} }));
    platform.workflow("data.storage.native.status", () => done({ spaces: this.spaces }));
    platform.workflow("runner.group-creation", (d) => {
      this.created.push(d);
      const uuid = `0000000000000000000000000000${String(++this.seq).padStart(4, "0")}`;
      this.groups.push({ uuid, name: String(d.name), description: String(d.description ?? ""), backend_type: String(d.backend_type) });
      return done({ runner_group_uuid: uuid });
    });
    platform.workflow("identity.api-token.create", (d) => {
      const token = `runner-token-${++this.seq}`;
      this.tokens.set(token, String(d.organization_uuid));
      return done({ token, token_uuid: `token-uuid-${this.seq}`, expires_at: "2027-01-13T08:00:00Z" });
    });
    platform.workflow("identity.api-token.revoke", (d) => {
      this.revoked.push(String(d.token_uuid));
      return done({});
    });
    // A runner token tells which organization it acts for; the person's own token is not one.
    platform.route("GET /wf/api/auth/me", (req) => {
      const token = String(req.headers.authorization ?? "").replace(/^Bearer /, "");
      const org = this.tokens.get(token);
      return org ? { json: { organization_uuid: org } } : { status: 401, json: { message: "unknown token" } };
    });
  }
}
