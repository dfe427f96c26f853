// The application store: one state record per page, replaced whole on every change.
import { errorText, isDesktopApp } from "../native";
import { sleep, systemClock, type Clock } from "../lib/clock";
import { storage } from "../lib/storage";
import { Store } from "../lib/store";
import type { ToastQueue } from "../lib/toasts";
import { NeedsOrganization, SignedOutError } from "./errors";
import { bareId, coreCookieRequest, loadIdentity, WorkflowClient, type Fetch, type Identity } from "./platform";
import type { TokenStore } from "./tokens";
import { refreshBoard } from "./feed";
import { LiveStream, type RefreshKind } from "./stream";

export type Phase = "launching" | "signedOut" | "signingIn" | "onboarding" | "signedIn";
export type OnboardingStep = "workspace" | "subscribe" | "setup";
export type Section =
  | "overview" | "decisions" | "activity" | "tickets" | "workflows" | "coding" | "runners" | "connections" | "models"
  | "organization" | "vault" | "registry" | "apps" | "agents" | "quality" | "chat" | "plim";
export const SECTIONS: Section[] = [
  "overview", "decisions", "activity", "tickets", "workflows", "coding", "runners", "connections", "models",
  "organization", "vault", "registry", "apps", "agents", "quality", "chat", "plim",
];
export type WorkspaceMode = "vistrel" | "tickets" | "staff" | "apps" | "media" | "runners" | "registry" | "quality" | "billing" | "sovalt";
export const WORKSPACE_MODES: WorkspaceMode[] = ["vistrel", "tickets", "staff", "apps", "media", "runners", "registry", "quality", "billing", "sovalt"];
/** Sections that switch the workspace mode instead. */
export const MODE_SECTIONS: Partial<Record<Section, WorkspaceMode>> = {
  apps: "apps", agents: "staff", registry: "registry", quality: "quality", tickets: "tickets", coding: "tickets", runners: "runners",
};

export const SESSION_EXPIRED = "Your session expired. Sign in again.";
export const CHATS_ONLY_KEY = "desktop.chatsOnly";
export const ORG_SCOPE_KEY = "desktop.orgScope";
export const ONBOARDING_SETUP_KEY = "vistrel.onboarding.setup";
export const MODE_KEY = "app.mode";

export interface Board {
  sessions: unknown[]; pipelines: unknown[]; decisions: unknown[]; groups: unknown[]; executions: unknown[];
  decisionsTotal: number; errors: Record<string, string>; decisionsFresh: boolean;
}
export const emptyBoard = (): Board => ({
  sessions: [], pipelines: [], decisions: [], groups: [], executions: [], decisionsTotal: 0, errors: {}, decisionsFresh: false,
});

export interface AppState {
  phase: Phase;
  identity: Identity | null;
  accessToken: string | null;
  error?: string;
  board: Board;
  hasLoaded: boolean; refreshing: boolean; userRefreshing: boolean; liveConnected: boolean;
  section: Section;
  mode: WorkspaceMode;
  target: { kind: string; id: string } | null;
  conversationId: string | null;
  conversations: unknown[]; sharedConversations: unknown[];
  plimChatId: string | null; plimDeepLink: string | null;
  chatsOnly: boolean;
  onboardingAccount: { userUuid: string; email: string; name: string } | null;
  onboardingStep: OnboardingStep;
  organizations: { uuid: string; name: string }[];
  workflowOrgUuid: string | null;
  orgSwitching: "unknown" | "available" | "unavailable";
  globalOrgUuid: string | null;
  conversationsLoading: boolean;
  busyDecisions: string[]; busySessions: string[]; stopRequested: string[];
  inspectorGeneration: number;
}

export function readMode(): WorkspaceMode {
  const v = storage.get(MODE_KEY);
  return (WORKSPACE_MODES as string[]).includes(v ?? "") ? (v as WorkspaceMode) : "vistrel";
}

export function initialState(): AppState {
  return {
    phase: "launching", identity: null, accessToken: null, board: emptyBoard(),
    hasLoaded: false, refreshing: false, userRefreshing: false, liveConnected: false,
    section: "overview", mode: readMode(), target: null, conversationId: null, conversations: [], sharedConversations: [],
    plimChatId: null, plimDeepLink: null, chatsOnly: storage.get(CHATS_ONLY_KEY) === "1",
    onboardingAccount: null, onboardingStep: "workspace", organizations: [], workflowOrgUuid: null,
    orgSwitching: "unknown", globalOrgUuid: null, conversationsLoading: false,
    busyDecisions: [], busySessions: [], stopRequested: [], inspectorGeneration: 0,
  };
}

export type StateUpdate = Partial<AppState> & { notice?: string };

/** Parts other features attach to the session's life: app chats, the board, the live stream, the feed. */
export interface LiveParts {
  /** Once per sign-in, after the signed-in phase is entered. */
  arm?(session: AppSession): void;
  /** On every sign-out or expiry. */
  disarm?(session: AppSession): void;
  /** Every tick while signed in. */
  tick?(session: AppSession): void;
  /** Session start: app chats switch to this sign-in. */
  sessionStarting?(session: AppSession): void;
  /** A board refresh succeeded (announcements, badge and tray). */
  boardChanged?(session: AppSession): void;
  /** The window moved to another organization: restart what depends on it. */
  organizationChanged?(session: AppSession): void;
  /** Chats-only mode entered or left. */
  chatsOnlyChanged?(session: AppSession, on: boolean): void;
}

export interface AppSessionDeps {
  tokens: TokenStore;
  fetch: Fetch;
  toasts: ToastQueue;
  clock?: Clock;
  /** The tick source: the native tick event inside the app, else a 15 s timer. Answers its stop. */
  startTicks?: (tick: () => void) => () => void;
  parts?: LiveParts[];
  /** Clears the navigation trail on sign-out. */
  resetTrail?: () => void;
  /** Replaces how the live stream connects (tests). */
  openStream?: ConstructorParameters<typeof LiveStream>[0]["open"];
}

export class AppSession extends Store<AppState> {
  readonly auth: TokenStore;
  readonly toasts: ToastQueue;
  readonly clock: Clock;
  readonly workflows: WorkflowClient;
  private signingOut = false;
  private liveArmed = false;
  private stopTicks: (() => void) | null = null;
  private scope: string | null = null;
  private parts: LiveParts[];
  readonly live: LiveStream;
  private boardRun: Promise<void> | null = null;
  /** The account's own organization (the identity without a scope). */
  private homeOrganization: string | null = null;

  constructor(readonly deps: AppSessionDeps) {
    super(initialState());
    this.auth = deps.tokens;
    this.toasts = deps.toasts;
    this.clock = deps.clock ?? systemClock;
    this.parts = deps.parts ?? [];
    this.workflows = new WorkflowClient(deps.fetch, (force) => this.token(force), this.clock, () => this.scope);
    this.live = new LiveStream({
      clock: this.clock,
      token: () => this.token(),
      expectedOrganization: () => bareId(this.scope ?? this.get().identity?.organizationUuid) || null,
      identityOrganization: () => this.get().identity?.organizationUuid ?? null,
      setConnected: (liveConnected) => this.get().liveConnected !== liveConnected && this.update({ liveConnected }),
      refresh: (kinds) => void this.refreshBoard(kinds),
      chatNudge: () => this.each((p) => p.tick?.(this)),
      bumpInspectors: () => this.update({ inspectorGeneration: this.get().inspectorGeneration + 1 }),
      log: (line) => console.warn(line),
      open: deps.openStream,
    });
  }

  /** Applies an update; while signed in, an error or notice becomes a toast instead of state. */
  update(change: StateUpdate): void {
    const { notice, ...rest } = change;
    const current = this.get();
    const staysSignedIn = current.phase === "signedIn" && (rest.phase ?? current.phase) === "signedIn";
    if (staysSignedIn) {
      if (rest.error) this.toasts.error(rest.error);
      if (notice) this.toasts.info(notice);
      delete rest.error;
    }
    const next = { ...current, ...rest };
    if ("error" in rest && rest.error === undefined) delete next.error;
    this.replace(next);
  }

  /** The session token, copied into the state when it changed. */
  async token(force = false): Promise<string> {
    const token = await this.auth.accessToken(force);
    if (token !== this.get().accessToken && this.get().identity) this.update({ accessToken: token });
    return token;
  }

  /** Start of the window. */
  async start(): Promise<void> {
    this.auth.onSignedOut(() => {
      if (!this.signingOut) this.didSignOut(SESSION_EXPIRED);
    });
    let signedIn: boolean;
    try {
      signedIn = await this.auth.isSignedIn();
    } catch (error) {
      this.update({ phase: "signedOut", error: errorText(error) });
      return;
    }
    if (signedIn) await this.startSession();
    else {
      this.update({ phase: "signedOut" });
      if (this.get().chatsOnly) this.each((p) => p.chatsOnlyChanged?.(this, true));
    }
  }

  async signIn(): Promise<void> {
    if (this.get().phase === "signingIn") return;
    this.update({ phase: "signingIn", error: undefined });
    try {
      await this.auth.signIn();
    } catch (error) {
      this.update({ phase: "signedOut", error: errorText(error) });
      return;
    }
    await this.startSession();
  }

  async startSession(): Promise<void> {
    storage.remove(CHATS_ONLY_KEY);
    this.each((p) => p.sessionStarting?.(this));
    if ((await this.adoptIdentity()) === "ready") this.armLive();
  }

  private storedScope(): { user: string; org: string } | null {
    const v = storage.getJson<{ user?: unknown; org?: unknown } | null>(ORG_SCOPE_KEY, null);
    return v && typeof v.user === "string" && typeof v.org === "string" ? { user: v.user, org: v.org } : null;
  }

  private dropScope(): void {
    this.scope = null;
    storage.remove(ORG_SCOPE_KEY);
  }

  private async identityWithScope(): Promise<Identity> {
    const stored = this.storedScope();
    this.scope = stored ? stored.org : null;
    const load = () => loadIdentity(this.deps.fetch, (force) => this.auth.accessToken(force), this.scope);
    if (!this.scope) return load();
    let identity: Identity;
    try {
      identity = await load();
    } catch (error) {
      if (error instanceof SignedOutError) throw error;
      this.dropScope();
      return load();
    }
    if (bareId(stored!.user) !== bareId(identity.userUuid) || bareId(identity.organizationUuid) !== bareId(stored!.org)) {
      this.dropScope();
      return load();
    }
    return identity;
  }

  async adoptIdentity(): Promise<"ready" | "onboarding" | "signedOut"> {
    // An answer that arrives after a sign-out changes nothing.
    const epoch = this.auth.epoch;
    const stale = () => epoch !== this.auth.epoch;
    try {
      const identity = await this.identityWithScope();
      const step = await this.subscriptionGate(identity.organizationUuid);
      const accessToken = await this.auth.accessToken().catch(() => null);
      if (stale()) return "signedOut";
      if (step !== "ready") {
        const email = identity.email || String((await this.auth.claims()).email ?? "");
        this.update({
          phase: "onboarding", onboardingStep: step, identity, accessToken, chatsOnly: false,
          onboardingAccount: { userUuid: identity.userUuid, email, name: identity.name }, error: undefined,
        });
        return "onboarding";
      }
      this.update({ phase: "signedIn", onboardingStep: "workspace", onboardingAccount: null, identity, accessToken, chatsOnly: false });
      return "ready";
    } catch (error) {
      if (stale()) return "signedOut";
      if (error instanceof NeedsOrganization) {
        this.dropScope();
        const email = error.account.email || String((await this.auth.claims()).email ?? "");
        this.update({
          phase: "onboarding", onboardingStep: "workspace", identity: null, chatsOnly: false,
          onboardingAccount: { ...error.account, email },
        });
        return "onboarding";
      }
      if (error instanceof SignedOutError) {
        this.didSignOut(SESSION_EXPIRED);
        return "signedOut";
      }
      this.update({ phase: "signedIn", chatsOnly: false });
      this.toasts.error(errorText(error));
      return "ready";
    }
  }

  /** Whether the organization may enter: "ready", or the onboarding step it needs. */
  async subscriptionGate(organizationUuid: string): Promise<"ready" | "subscribe" | "setup"> {
    try {
      const response = await coreCookieRequest(this.deps.fetch, () => this.auth.accessToken(), organizationUuid, "/subscriptions/available", {
        fallback: "Could not reach billing.",
      });
      const body = (await response.json().catch(() => ({}))) as { platform?: { current_subscription?: { status?: string } } };
      const status = body.platform?.current_subscription?.status;
      if (status !== "active" && status !== "trialing") return "subscribe";
      const setup = storage.getJson<{ pending?: string[]; skipped?: string[] }>(ONBOARDING_SETUP_KEY, {});
      const org = bareId(organizationUuid);
      const listed = (l: unknown) => Array.isArray(l) && l.some((o) => bareId(String(o)) === org);
      return listed(setup.pending) && !listed(setup.skipped) ? "setup" : "ready";
    } catch (error) {
      return /no active subscription|authentication required/i.test(errorText(error)) ? "subscribe" : "ready";
    }
  }

  /** Leaving onboarding for the main view. */
  enterMainView(): void {
    const org = this.get().identity?.organizationUuid;
    if (org) {
      const setup = storage.getJson<{ pending?: string[]; skipped?: string[] }>(ONBOARDING_SETUP_KEY, {});
      const skipped = Array.isArray(setup.skipped) ? setup.skipped : [];
      if (!skipped.includes(bareId(org))) skipped.push(bareId(org));
      storage.setJson(ONBOARDING_SETUP_KEY, { pending: Array.isArray(setup.pending) ? setup.pending : [], skipped });
    }
    this.update({ phase: "signedIn", onboardingAccount: null, onboardingStep: "workspace" });
    this.armLive();
  }

  armLive(): void {
    if (this.liveArmed) return;
    this.liveArmed = true;
    const start = this.deps.startTicks ?? ((tick: () => void) => {
      const id = this.clock.setInterval(tick, 15_000);
      return () => this.clock.clearInterval(id);
    });
    this.stopTicks = start(() => this.tick());
    void this.refreshBoard();
    void this.loadOrganizations();
    this.live.start();
    this.each((p) => p.arm?.(this));
  }

  tick(): void {
    if (this.get().phase !== "signedIn") return;
    // Asking for the token renews it within one tick of entering its last two minutes.
    void this.token().catch(() => {});
    void this.refreshBoard(this.get().liveConnected ? ["pipelines"] : ["pipelines", "sessions", "runners"]);
    this.each((p) => p.tick?.(this));
  }

  /**
   * Refreshes the board; skipped while not signed in or while one runs, unless the person
   * asked, who then waits for the running one (polling every 150 ms) before it runs.
   */
  async refreshBoard(kinds?: RefreshKind[], userAsked = false): Promise<void> {
    if (this.get().phase !== "signedIn") return;
    if (this.boardRun) {
      if (!userAsked) return;
      while (this.boardRun) await sleep(this.clock, 150);
    }
    const organization = this.scope ?? this.get().identity?.organizationUuid;
    if (!organization) return;
    const epoch = this.auth.epoch;
    this.boardRun = (async () => {
      this.update({ refreshing: true, ...(userAsked ? { userRefreshing: true } : {}) });
      try {
        const board = await refreshBoard(this.workflows, organization, this.get().board, kinds);
        if (epoch !== this.auth.epoch || this.get().phase !== "signedIn") return;
        this.update({ board, hasLoaded: true });
        this.each((p) => p.boardChanged?.(this));
      } catch (error) {
        if (epoch !== this.auth.epoch) return;
        if (error instanceof SignedOutError) this.didSignOut(SESSION_EXPIRED);
        else this.update({ board: { ...this.get().board, errors: { ...this.get().board.errors, Board: errorText(error) } } });
      } finally {
        this.boardRun = null;
        if (this.get().refreshing || this.get().userRefreshing) this.update({ refreshing: false, userRefreshing: false });
      }
    })();
    await this.boardRun;
  }

  /** The person's organizations and whether this window can switch between them. */
  async loadOrganizations(): Promise<void> {
    const identity = this.get().identity;
    if (!identity) return;
    const epoch = this.auth.epoch;
    try {
      const memberships = await this.workflows.run("identity.membership.query-by-user", { user_uuid: identity.userUuid });
      const rows = (Array.isArray(memberships.memberships) ? memberships.memberships : Array.isArray(memberships.organizations) ? memberships.organizations : []) as Record<string, unknown>[];
      const organizations = rows
        .map((r) => ({ uuid: String(r.organization_uuid ?? r.uuid ?? ""), name: String(r.organization_name ?? r.name ?? "") || "Organization" }))
        .filter((o) => o.uuid)
        .sort((a, b) => a.name.localeCompare(b.name));
      const whoami = await this.workflows.run("identity.user.whoami", {});
      const workflowOrgUuid = bareId(String(whoami.organization_uuid ?? "")) || null;
      const home = await loadIdentity(this.deps.fetch, (force) => this.auth.accessToken(force), null).catch(() => null);
      this.homeOrganization = home?.organizationUuid ?? this.homeOrganization;
      const others = organizations.filter((o) => bareId(o.uuid) !== bareId(identity.organizationUuid));
      let orgSwitching: AppState["orgSwitching"] = "available";
      if (others.length > 0) {
        const probe = new WorkflowClient(this.deps.fetch, (f) => this.token(f), this.clock, () => others[0].uuid);
        const scoped = await probe.run("identity.user.whoami", {}).catch(() => ({}) as Record<string, unknown>);
        orgSwitching = bareId(String(scoped.organization_uuid ?? "")) === bareId(others[0].uuid) ? "available" : "unavailable";
      }
      if (epoch !== this.auth.epoch) return;
      this.update({ organizations, workflowOrgUuid, orgSwitching, globalOrgUuid: this.homeOrganization });
    } catch (error) {
      if (epoch === this.auth.epoch) console.warn("organizations:", errorText(error));
    }
  }

  /** Moves this window to another organization; both the identity and the workflow API must follow. */
  async switchOrganization(target: { uuid: string; name: string }): Promise<boolean> {
    const identity = this.get().identity;
    if (!identity) return false;
    const previousScope = this.scope;
    const home = this.homeOrganization ?? this.get().globalOrgUuid;
    this.scope = home && bareId(home) === bareId(target.uuid) ? null : target.uuid;
    this.live.stop();
    this.update({
      board: emptyBoard(), hasLoaded: false, conversations: [], sharedConversations: [],
      section: this.get().section === "plim" ? "plim" : "overview",
    });
    try {
      const moved = await loadIdentity(this.deps.fetch, (f) => this.auth.accessToken(f), this.scope);
      const whoami = await this.workflows.run("identity.user.whoami", {});
      if (bareId(moved.organizationUuid) !== bareId(target.uuid) || bareId(String(whoami.organization_uuid ?? "")) !== bareId(target.uuid)) {
        throw new Error("moved elsewhere");
      }
      if (this.scope) storage.setJson(ORG_SCOPE_KEY, { user: moved.userUuid, org: target.uuid });
      else storage.remove(ORG_SCOPE_KEY);
      this.update({ identity: moved, workflowOrgUuid: bareId(target.uuid) });
      this.live.start();
      void this.refreshBoard();
      this.each((p) => p.organizationChanged?.(this));
      this.toasts.info(`Working in ${target.name}. The web and MCP keep their own organization.`);
      return true;
    } catch (error) {
      if (error instanceof SignedOutError) {
        this.didSignOut(SESSION_EXPIRED);
        return false;
      }
      this.scope = previousScope;
      this.live.start();
      void this.refreshBoard();
      this.toasts.error(`The platform didn’t move this window to ${target.name}.`);
      return false;
    }
  }

  didSignOut(message?: string): void {
    this.stopTicks?.();
    this.stopTicks = null;
    this.liveArmed = false;
    this.live.stop();
    this.each((p) => p.disarm?.(this));
    this.deps.resetTrail?.();
    const next: AppState = {
      ...this.get(),
      phase: "signedOut", identity: null, accessToken: null, onboardingAccount: null, onboardingStep: "workspace",
      board: emptyBoard(), hasLoaded: false, conversations: [], sharedConversations: [], organizations: [],
      target: null, conversationId: null, plimChatId: null,
    };
    delete next.error;
    if (message) next.error = message;
    this.replace(next);
    if (this.get().chatsOnly) this.each((p) => p.chatsOnlyChanged?.(this, true));
  }

  async signOut(): Promise<void> {
    this.signingOut = true;
    try {
      this.didSignOut();
      await this.auth.signOut();
    } finally {
      this.signingOut = false;
    }
  }

  enterChatsOnly(): void {
    storage.set(CHATS_ONLY_KEY, "1");
    this.update({ chatsOnly: true, section: "plim", error: undefined });
    this.each((p) => p.chatsOnlyChanged?.(this, true));
  }

  leaveChatsOnly(): void {
    storage.remove(CHATS_ONLY_KEY);
    this.update({ chatsOnly: false });
    this.each((p) => p.chatsOnlyChanged?.(this, false));
  }

  /** Chooses a section; some sections switch the workspace mode instead. */
  selectSection(section: Section): void {
    const mode = MODE_SECTIONS[section];
    if (mode) this.setMode(mode);
    else {
      if (this.get().mode !== "vistrel") this.setMode("vistrel");
      this.update({ section });
    }
    if (section !== "chat" && section !== "plim") this.update({ target: null });
  }

  setMode(mode: WorkspaceMode): void {
    storage.set(MODE_KEY, mode);
    this.update({ mode });
  }

  get isDesktop(): boolean {
    return isDesktopApp();
  }

  private each(fn: (p: LiveParts) => void) {
    for (const p of this.parts) {
      try {
        fn(p);
      } catch (error) {
        console.error("session part failed:", errorText(error));
      }
    }
  }
}
