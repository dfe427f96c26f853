// The agents VM and the runner on this computer: `MachineSetup`, one store per window. It reads
// what the VM tool and the runner report, runs one action at a time (VM, image, connection,
// runner) with the tools' progress lines, and keeps the runner settings per organization.
import { errorText, hostname, invokeDesktop, listenUntilStopped, secureStore } from "../../native";
import type { BrokerStatus, LimaInfo } from "../../native/contract";
import type { Clock } from "../../lib/clock";
import { flag, v } from "../../lib/decode";
import { persistedFamily } from "../../lib/persisted";
import { Store } from "../../lib/store";
import { NewestAnswers } from "./newest";
import { t, type MessageKey } from "../../i18n/i18n";
import type { AppSession } from "../../session/appSession";
import { failureText } from "../../session/failure";
import { isStale, type OrgSession } from "../../session/orgSession";
import type { Fetch } from "../../session/platform";
import { forgetRunnerToken, runnerToken, runnerTokenKey, type RunnerTokenDeps } from "../../session/runnerToken";

export const DEFAULT_IMAGE_REF = "merovant.azurecr.io/zunvek-coding-runner:v0.20.41";
export const PROGRESS_KEPT = 40;
export const LOG_LINES = 300;

export interface MachineSettings {
  /** The runner group this computer serves. */
  groupUuid: string | null;
  /** The runner's parallel sessions, 1 to 8. */
  maxConcurrency: number;
  /** No control of the page changes it. */
  repositoryAcquisition: boolean;
  imageRef: string;
}

export const defaultSettings = (): MachineSettings => ({
  groupUuid: null,
  maxConcurrency: 1,
  repositoryAcquisition: true,
  imageRef: DEFAULT_IMAGE_REF,
});

/** What the page shows of the stored runner token: never the token itself. */
export interface TokenMeta {
  tokenUuid: string;
  expiresAt: string | null;
}

export interface MachineState {
  org: string | null;
  info: LimaInfo | null;
  /** The runner's status while the VM runs, else null. */
  runner: BrokerStatus | null;
  /** The label of the action under way. */
  busy: string | null;
  /** The action under way can be cancelled (creating the VM, downloading the image). */
  cancellable: boolean;
  /** Cancel was asked and the tool is being ended. */
  cancelling: boolean;
  /** What the last cancelled action left: a calm line, not a failure. */
  notice: string | null;
  /** The tools' lines since the action began, the newest 40. */
  progress: string[];
  error: string | null;
  settings: MachineSettings;
  token: TokenMeta | null;
  /** False until the first refresh ended. */
  loaded: boolean;
}

export const initialMachineState = (): MachineState => ({
  org: null,
  info: null,
  runner: null,
  busy: null,
  cancellable: false,
  cancelling: false,
  notice: null,
  progress: [],
  error: null,
  settings: defaultSettings(),
  token: null,
  loaded: false,
});

// Each member on its own: one that does not fit takes its default, the others stay.
const settingsSchema = v.pipe(
  v.record(v.string(), v.unknown()),
  v.transform((raw): MachineSettings => {
    const d = defaultSettings();
    const n = raw.maxConcurrency;
    return {
      groupUuid: typeof raw.groupUuid === "string" && raw.groupUuid ? raw.groupUuid : d.groupUuid,
      maxConcurrency: typeof n === "number" && Number.isInteger(n) && n >= 1 && n <= 8 ? n : d.maxConcurrency,
      repositoryAcquisition: v.parse(v.fallback(flag, true), raw.repositoryAcquisition ?? true),
      imageRef: typeof raw.imageRef === "string" ? raw.imageRef : d.imageRef,
    };
  }),
);
const storedSettings = persistedFamily("machine.settings.", settingsSchema, defaultSettings);

/** A whole number inside the field's bounds; anything that is no number reads as `otherwise`. */
export function wholeIn(value: unknown, min: number, max: number, otherwise: number): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() ? Number(value) : NaN;
  if (!Number.isFinite(n)) return otherwise;
  return Math.min(max, Math.max(min, Math.round(n)));
}

export const LIMITS = {
  cpus: { min: 1, max: 32, start: 4 },
  memoryGib: { min: 2, max: 64, start: 6 },
  diskGib: { min: 20, max: 500, start: 60 },
  sessions: { min: 1, max: 8 },
} as const;

export interface VmSize {
  cpus: number;
  memoryGib: number;
  diskGib: number;
}

/** The sizes as the native side takes them: whole numbers inside its bounds. */
export function clampSize(size: { cpus: unknown; memoryGib: unknown; diskGib: unknown }): VmSize {
  return {
    cpus: wholeIn(size.cpus, LIMITS.cpus.min, LIMITS.cpus.max, LIMITS.cpus.start),
    memoryGib: wholeIn(size.memoryGib, LIMITS.memoryGib.min, LIMITS.memoryGib.max, LIMITS.memoryGib.start),
    diskGib: wholeIn(size.diskGib, LIMITS.diskGib.min, LIMITS.diskGib.max, LIMITS.diskGib.start),
  };
}

/** The sessions field: clamped to 1..8, anything that is no number reads as 1. */
export const clampSessions = (value: unknown) => wholeIn(value, LIMITS.sessions.min, LIMITS.sessions.max, 1);

/** The registry of an image reference: the text before its first "/". */
export const registryOf = (ref: string) => ref.split("/")[0] ?? "";

export interface MachineDeps {
  session: AppSession;
  clock: Clock;
  fetch: Fetch;
}

/** The stored runner token's meta data, or null (a failure too). */
async function readTokenMeta(org: string): Promise<TokenMeta | null> {
  try {
    const raw = await secureStore.get(runnerTokenKey(org));
    const value: unknown = JSON.parse(raw ?? "null");
    if (!value || typeof value !== "object") return null;
    const r = value as Record<string, unknown>;
    if (typeof r.token !== "string" || !r.token) return null;
    return {
      tokenUuid: typeof r.tokenUuid === "string" ? r.tokenUuid : "",
      expiresAt: typeof r.expiresAt === "string" ? r.expiresAt : null,
    };
  } catch {
    return null;
  }
}

/** Text that may hold the runner token shows without it. */
export function withoutSecret(text: string, secret: string | null): string {
  const s = secret?.trim();
  return s && s.length >= 4 ? text.split(s).join("[token]") : text;
}

/** A failure of an action whose text is already for the person. */
class ActionError extends Error {}

/** The native side's answer to an action the person cancelled. */
export const CANCELLED = "The operation was cancelled.";

interface ActionOptions {
  /** Cancel ends the tool; the line shown once it has. */
  cancelled?: MessageKey;
}

export class MachineSetup extends Store<MachineState> {
  private listening: (() => void) | null = null;
  private refreshes = new NewestAnswers();
  /** The name the cancellable action under way was started with; Cancel reaches it by it. */
  private operation: string | null = null;

  constructor(private deps: MachineDeps) {
    super(initialMachineState());
  }

  /** The page opened or the organization changed: its settings, its token meta, then a refresh. */
  async load(org: string | null): Promise<void> {
    if (!org) return;
    if (org !== this.get().org) {
      this.patch({ org, settings: storedSettings(org).get(), token: null, info: null, runner: null, error: null });
      const token = await readTokenMeta(org);
      if (this.get().org === org) this.patch({ token });
    }
    await this.refresh();
  }

  /** Nobody is signed in any more: nothing of the organization stays on screen. */
  forget(): void {
    this.patch({ org: null, settings: defaultSettings(), token: null, error: null });
  }

  /**
   * What the VM tool and the runner report now. An answer lands unless a refresh started later
   * has already landed: when the tools answer more slowly than refreshes are asked for, each
   * answer still shows in turn rather than every one being dropped for the next.
   */
  async refresh(): Promise<void> {
    const { fresh, end } = this.refreshes.begin();
    try {
      const info = await invokeDesktop("lima_info");
      const running = info.vm?.status.toLowerCase() === "running";
      const runner = running ? await invokeDesktop("broker_status").catch(() => null) : null;
      if (fresh()) this.patch({ info, runner, loaded: true });
    } catch (error) {
      if (fresh()) this.patch({ loaded: true, error: this.get().error ?? errorText(error) });
    } finally {
      end();
    }
  }

  /** The person asked to check again: the action under way refreshes when it ends. */
  checkAgain(): Promise<void> {
    return this.get().busy ? Promise.resolve() : this.refresh();
  }

  /** The periodic refresh: skipped while an action or another refresh is under way. */
  refreshUnlessBusy(): Promise<void> {
    return this.get().busy || this.refreshes.inFlight > 0 ? Promise.resolve() : this.refresh();
  }

  private listenProgress(): void {
    if (this.listening) return;
    this.listening = listenUntilStopped("lima://progress", (event) => {
      const line = event.payload?.line;
      if (typeof line !== "string") return;
      this.patch({ progress: [...this.get().progress, line].slice(-PROGRESS_KEPT) });
    });
  }

  /**
   * Runs one action: nothing when another is under way; its failure becomes `error` (a result
   * for an organization the window left is dropped); a refresh always follows.
   */
  private async action<R>(label: MessageKey, run: (operation: string) => Promise<R>, options: ActionOptions = {}): Promise<R | undefined> {
    if (this.get().busy) return undefined;
    this.listenProgress();
    const operation = crypto.randomUUID();
    this.operation = options.cancelled ? operation : null;
    this.patch({ busy: t(label), cancellable: !!options.cancelled, cancelling: false, error: null, notice: null, progress: [] });
    try {
      return await run(operation);
    } catch (error) {
      if (options.cancelled && errorText(error) === CANCELLED) this.patch({ notice: t(options.cancelled) });
      // Stryker disable next-line StringLiteral: the log line's name of what failed
      else if (!isStale(error)) this.patch({ error: failureText(`this computer: ${label}`, error) });
      return undefined;
    } finally {
      this.operation = null;
      this.patch({ busy: null, cancellable: false, cancelling: false });
      void this.refresh();
    }
  }

  /** Ends the cancellable action under way; it answers once the tool has cleaned up. */
  async cancel(): Promise<void> {
    const { busy, cancellable, cancelling } = this.get();
    const operation = this.operation;
    // Stryker disable next-line ConditionalExpression: only an action under way is cancellable, and it has its name
    if (!busy || !cancellable || cancelling || !operation) return;
    this.patch({ cancelling: true });
    try {
      // False: no tool of that name runs. The action had just ended by itself (its own answer
      // stands), or its tool has not started yet: then Cancel is offered again.
      const ended = await invokeDesktop("lima_cancel", { operation });
      if (!ended && this.operation === operation) this.patch({ cancelling: false });
    } catch (error) {
      this.patch({ cancelling: false, error: errorText(error) });
    }
  }

  dismissNotice(): void {
    this.patch({ notice: null });
  }

  /** The organization an action works for, captured at its start. */
  private orgSession(): OrgSession {
    const org = this.deps.session.org();
    if (!org) throw new ActionError(t("computer.error.signIn"));
    return org;
  }

  private tokenDeps(org: OrgSession): RunnerTokenDeps {
    return {
      secureGet: secureStore.get,
      secureSet: secureStore.set,
      secureDelete: secureStore.remove,
      hostname,
      fetch: this.deps.fetch,
      workflows: org.workflows,
      clock: this.deps.clock,
    };
  }

  installLima() {
    return this.action("computer.busy.install", async () => {
      try {
        await invokeDesktop("lima_install");
      } catch (error) {
        // The native side can only install on another platform; say what to do here instead.
        if (/only supported on/i.test(errorText(error))) throw new ActionError(t("computer.error.installHere"));
        throw error;
      }
    });
  }

  createVm(size: { cpus: unknown; memoryGib: unknown; diskGib: unknown }) {
    return this.action("computer.busy.create", (operation) => invokeDesktop("lima_create", { ...clampSize(size), operation }), {
      cancelled: "computer.cancelled.create",
    });
  }

  startVm() {
    return this.action("computer.busy.start", () => invokeDesktop("lima_start"));
  }

  stopVm() {
    return this.action("computer.busy.stop", async () => {
      await invokeDesktop("broker_stop").catch(() => null);
      await invokeDesktop("lima_stop");
    });
  }

  deleteVm() {
    return this.action("computer.busy.delete", async () => {
      await invokeDesktop("broker_stop").catch(() => null);
      await invokeDesktop("lima_delete");
    });
  }

  setResources(size: { cpus: unknown; memoryGib: unknown; diskGib: unknown }) {
    return this.action("computer.busy.resources", () => invokeDesktop("lima_set_resources", clampSize(size)));
  }

  pullImage(reference: string) {
    return this.action(
      "computer.busy.pull",
      async (operation) => {
        const ref = reference.trim();
        this.setSettings({ imageRef: ref });
        return invokeDesktop("broker_pull_acr", { registry: registryOf(ref), reference: ref, operation });
      },
      { cancelled: "computer.cancelled.pull" },
    );
  }

  loadImage(path: string) {
    return this.action("computer.busy.load", () => invokeDesktop("broker_load_image", { path }));
  }

  /** Merges into the settings and stores them (for the organization shown); no action. */
  setSettings(partial: Partial<MachineSettings>): void {
    const settings = { ...this.get().settings, ...partial };
    this.patch({ settings });
    const org = this.get().org;
    if (org) storedSettings(org).set(settings);
  }

  connect(groupUuid: string) {
    return this.action("computer.busy.connect", async () => {
      const org = this.orgSession();
      if (this.get().org === org.organizationUuid) this.setSettings({ groupUuid });
      await this.startWithToken(org, groupUuid);
    });
  }

  startRunner() {
    return this.action("computer.busy.startRunner", async () => {
      const { org, settings } = this.get();
      const session = this.deps.session.org();
      const stored = org ? await readTokenMeta(org) : null;
      if (!org || !session || session.organizationUuid !== org || !settings.groupUuid || !stored) {
        throw new ActionError(t("computer.error.connectFirst"));
      }
      await this.startWithToken(session, settings.groupUuid);
    });
  }

  /** Gets (or renews) the organization's runner token and starts the runner with it. */
  private async startWithToken(org: OrgSession, groupUuid: string): Promise<void> {
    const token = await org.guard(runnerToken(this.tokenDeps(org), org.organizationUuid));
    const meta = await org.guard(readTokenMeta(org.organizationUuid));
    if (this.get().org === org.organizationUuid) this.patch({ token: meta });
    const { maxConcurrency, repositoryAcquisition } = this.get().settings;
    try {
      await invokeDesktop("broker_start", { token, groupUuid, maxConcurrency, repositoryAcquisition });
    } catch (error) {
      throw new ActionError(withoutSecret(errorText(error), token));
    }
  }

  stopRunner() {
    return this.action("computer.busy.stopRunner", () => invokeDesktop("broker_stop"));
  }

  disconnect() {
    return this.action("computer.busy.disconnect", async () => {
      await invokeDesktop("broker_stop").catch(() => null);
      const org = this.orgSession();
      await forgetRunnerToken(this.tokenDeps(org), org.organizationUuid);
      if (this.get().org === org.organizationUuid) this.patch({ token: null });
    });
  }

  /**
   * Creates a runner group for computers: with the given storage space, else the base group's
   * storage connection. Answers its id, stored as the group this computer serves.
   */
  createGroup(name: string, baseGroupUuid: string | null, storageSpaceUuid: string | null) {
    return this.action("computer.busy.createGroup", async () => {
      const org = this.orgSession();
      const space = (storageSpaceUuid ?? "").trim();
      let connection: string | null = null;
      let capacity = 10_000_000_000;
      if (baseGroupUuid) {
        const base = await org.guard(
          org.workflows.run("data.runner.get-group", {
            organization_uuid: org.organizationUuid,
            runner_group_uuid: baseGroupUuid,
          }),
        );
        const group = (isRecord(base.group) ? base.group : base) as Record<string, unknown>;
        const config = isRecord(group.config) ? group.config : isRecord(base.config) ? base.config : {};
        const storage = isRecord(config.coding_artifact_storage) ? config.coding_artifact_storage : {};
        if (!space && typeof storage.connection_uuid === "string" && storage.connection_uuid) connection = storage.connection_uuid;
        if (typeof storage.capacity_bytes === "number" && Number.isFinite(storage.capacity_bytes)) capacity = storage.capacity_bytes;
      }
      const storageField: Record<string, string> = space
        ? { coding_artifact_storage_space_uuid: space }
        : connection
          ? { coding_artifact_storage_connection_uuid: connection }
          : {};
      if (!space && !connection) throw new ActionError(t("computer.error.noStorage"));
      const answer = await org.guard(
        org.workflows.run(
          "runner.group-creation",
          {
            organization_uuid: org.organizationUuid,
            name,
            backend_type: "forgel",
            purpose: "agent",
            integration_type: "none",
            runner_scope: "organization",
            min_count: 0,
            max_count: 1,
            desired_count: 0,
            description: GROUP_DESCRIPTION,
            coding_runtime_enabled: true,
            ...storageField,
            coding_artifact_capacity_bytes: capacity,
          },
          180_000,
        ),
      );
      const id = groupIdOf(answer);
      if (id && this.get().org === org.organizationUuid) this.setSettings({ groupUuid: id });
      return id;
    });
  }

  /** A log's newest lines: the VM's ("vm") or the runner's; the runner token never shows. */
  async logs(kind: string): Promise<string> {
    if (kind === "vm") return invokeDesktop("lima_logs", { lines: LOG_LINES });
    const text = await invokeDesktop("broker_logs", { lines: LOG_LINES });
    const org = this.get().org;
    if (!org) return text;
    const raw = await secureStore.get(runnerTokenKey(org)).catch(() => null);
    let token: string | null = null;
    try {
      const parsed: unknown = JSON.parse(raw ?? "null");
      if (isRecord(parsed) && typeof parsed.token === "string") token = parsed.token;
    } catch {
      /* no stored token */
    }
    return withoutSecret(text, token);
  }

  dispose(): void {
    this.listening?.();
    this.listening = null;
  }
}

export const GROUP_DESCRIPTION = "This computer, set up from Merovant Vistrel (local coding agents).";

const isRecord = (x: unknown): x is Record<string, unknown> => !!x && typeof x === "object" && !Array.isArray(x);

/** The created group's id: `runner_group_uuid`, else `uuid`, else the `uuid` of its `group`. */
function groupIdOf(answer: Record<string, unknown>): string {
  const pick = (x: unknown) => (typeof x === "string" || typeof x === "number" ? String(x) : "");
  return pick(answer.runner_group_uuid) || pick(answer.uuid) || (isRecord(answer.group) ? pick(answer.group.uuid) : "");
}
