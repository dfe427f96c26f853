// The organization's computers as the platform knows them: its runner groups, the instances of
// the groups that computers serve, this computer's own engine status, and the storage spaces a
// new group can use. Loaded when the page opens and by "Check again"; every load is for the
// organization it started in, and an answer that comes after a switch is dropped.
import { localEngineStatus } from "../../native";
import type { LocalEngineStatus } from "../../native/contract";
import { flag, listOf, num, optText, text, v } from "../../lib/decode";
import { Store } from "../../lib/store";
import { NewestAnswers } from "./newest";
import type { AppSession } from "../../session/appSession";
import type { FailureKind } from "../../session/errors";
import { noteFailure } from "../../session/failure";
import { isStale } from "../../session/orgSession";

export interface RunnerGroupInfo {
  uuid: string;
  name: string;
  description: string;
  backendType: string;
  hosted: boolean;
}
export interface Instance {
  uuid: string;
  status: string;
  liveness: string;
  draining: boolean;
  capabilities: string[];
  maxConcurrency: number;
  availableCapacity: number;
  lastHeartbeatAt: string | null;
}
export interface StorageSpace {
  uuid: string;
  label: string;
}

export interface FleetState {
  org: string | null;
  groups: RunnerGroupInfo[];
  local: LocalEngineStatus | null;
  /** Instances per computer-runner group. */
  instances: Record<string, Instance[]>;
  /** Why the groups could not be read. */
  error: FailureKind | null;
  loading: boolean;
  loaded: boolean;
  spaces: StorageSpace[];
}

export const emptyFleet = (): FleetState => ({
  org: null,
  groups: [],
  local: null,
  instances: {},
  error: null,
  loading: false,
  loaded: false,
  spaces: [],
});

const groupSchema = v.pipe(
  v.object({
    uuid: v.union([v.string(), v.number()]),
    name: text,
    description: text,
    backend_type: text,
    hosted: flag,
  }),
  v.transform((g): RunnerGroupInfo => ({
    uuid: String(g.uuid),
    name: g.name,
    description: g.description,
    backendType: g.backend_type,
    hosted: g.hosted,
  })),
);

const instanceSchema = v.pipe(
  v.object({
    uuid: v.union([v.string(), v.number()]),
    status: text,
    liveness: text,
    draining: flag,
    capabilities: listOf(v.string()),
    max_concurrency: num(0),
    available_capacity: num(0),
    last_heartbeat_at: optText,
  }),
  v.transform((i): Instance => ({
    uuid: String(i.uuid),
    status: i.status,
    liveness: i.liveness,
    draining: i.draining,
    capabilities: i.capabilities,
    maxConcurrency: i.max_concurrency,
    availableCapacity: i.available_capacity,
    lastHeartbeatAt: i.last_heartbeat_at,
  })),
);

const spaceSchema = v.pipe(
  v.object({ storage_space_uuid: text, label: text }),
  v.transform((s) => ({ uuid: s.storage_space_uuid.trim(), label: s.label.trim() })),
);

const itemsOf = (answer: Record<string, unknown>, ...keys: string[]) => {
  for (const k of keys) if (Array.isArray(answer[k])) return answer[k];
  return [];
};

/** A group that a computer of the organization serves: the runner kind, not hosted. */
export const isComputerGroup = (g: RunnerGroupInfo) => g.backendType === "forgel" && !g.hosted;

export const isLive = (i: Instance) => i.status !== "terminal" && i.status !== "terminated";
export const isOnline = (i: Instance) => isLive(i) && i.liveness === "online";

export const DAY_MS = 86_400_000;

/** A group's head and list: who is online, their free slots, and the recent registrations. */
export function groupSummary(instances: Instance[], now: number) {
  const live = instances.filter(isLive);
  const online = live.filter(isOnline);
  const capacity = online.reduce((sum, i) => sum + Math.max(0, i.availableCapacity), 0);
  const recent = (i: Instance) => {
    const seen = i.lastHeartbeatAt ? Date.parse(i.lastHeartbeatAt) : NaN;
    return !Number.isNaN(seen) && now - seen < DAY_MS;
  };
  const listed = live.filter((i) => isOnline(i) || recent(i));
  return { online: online.length, capacity, listed, older: live.length - listed.length };
}

export class Fleet extends Store<FleetState> {
  private loads = new NewestAnswers();

  constructor(private session: AppSession) {
    super(emptyFleet());
  }

  /**
   * Groups and this computer's engine status in parallel, then the computer groups' instances.
   * An answer lands unless a load started later has already landed (the page opening, a new
   * group and "Check again" each load); `loading` holds until the last one under way ends.
   */
  async load(): Promise<void> {
    const org = this.session.org();
    if (!org) return;
    if (this.get().org !== org.organizationUuid) this.set({ ...emptyFleet(), org: org.organizationUuid });
    const { fresh, end } = this.loads.begin();
    this.patch({ loading: true });
    const groups = org
      .guard(org.workflows.run("data.runner.list-groups", { organization_uuid: org.organizationUuid, limit: 100 }))
      .then((answer) => v.parse(listOf(groupSchema), itemsOf(answer, "items", "groups")));
    const local = localEngineStatus().catch(() => null);
    try {
      const [list, status] = await Promise.all([groups, local]);
      const computers = list.filter(isComputerGroup);
      const instances: Record<string, Instance[]> = {};
      await Promise.all(
        computers.map(async (g) => {
          instances[g.uuid] = await org
            .guard(
              org.workflows.run("data.runner.list-instances", {
                organization_uuid: org.organizationUuid,
                runner_group_uuid: g.uuid,
                limit: 20,
              }),
            )
            .then(
              (answer) => v.parse(listOf(instanceSchema), itemsOf(answer, "items", "instances")),
              (error) => {
                if (isStale(error)) throw error;
                return [];
              },
            );
        }),
      );
      if (!org.current) return;
      if (fresh()) this.patch({ groups: list, local: status, instances, error: null, loaded: true });
    } catch (error) {
      if (isStale(error) || !org.current) return;
      const failure = noteFailure("runner groups: reading the list", error);
      const status = await local;
      if (org.current && fresh()) this.patch({ error: failure, local: status, loaded: true });
    } finally {
      end();
      if (this.loads.inFlight === 0 && this.get().loading) this.patch({ loading: false });
    }
  }

  /** The storage spaces a new group can use; a failure gives none. */
  async loadSpaces(): Promise<void> {
    const org = this.session.org();
    if (!org) return;
    try {
      const answer = await org.guard(org.workflows.run("data.storage.native.status", { organization_uuid: org.organizationUuid }));
      const spaces = v.parse(listOf(spaceSchema), itemsOf(answer, "spaces")).filter((s) => s.uuid);
      if (this.get().org === org.organizationUuid) this.patch({ spaces });
    } catch {
      /* none offered */
    }
  }

  forget(): void {
    this.set(emptyFleet());
  }
}
