// The application store: one state record per page, replaced whole on every change. It keeps
// the phases, the identity, the organization the window works in and the board; features
// attach through `LiveParts` given at construction (see features/README.md).
import { errorText, isDesktopApp } from "../native";
import { sleep, systemClock, type Clock } from "../lib/clock";
import { Signal, Store } from "../lib/store";
import type { ToastQueue } from "../lib/toasts";
import { t } from "../i18n/i18n";
import { ALL_KINDS, BOARD_PART, emptyBoard, refreshBoard, type Board, type RefreshKind } from "./board";
import { failureKind, isPlatformFailure, NeedsOrganization, SignedOutError } from "./errors";
import { failureReason } from "./failure";
import { dropStoredScope, identityWithScope, skipSetup, storeScope, subscriptionGate } from "./identity";
import { OrgSession, isStale } from "./orgSession";
import { listOrganizations, whoamiOrganization } from "./organizations";
import type { OrgId } from "./orgId";
import { loadIdentity, WorkflowClient, type Fetch, type Identity } from "./platform";
import { initialState, SESSION_EXPIRED, type AppState, type Organization, type StateUpdate } from "./state";
import type { TokenStore } from "./tokens";
import { LiveStream } from "./stream";

export * from "./state";

/** What a feature attaches to the session's life. Every hook is optional; failures are logged. */
export interface LiveParts {
  /** Names the part in logs. */
  name: string;
  /** Once per sign-in, after the signed-in phase is entered. */
  arm?(session: AppSession): void;
  /** On every sign-out or expiry. */
  disarm?(session: AppSession): void;
  /** Every tick while signed in, before the board refresh (the attention feed's pace). */
  tickBeforeBoard?(session: AppSession): void;
  /** Every tick while signed in, after the board refresh started. */
  tick?(session: AppSession): void;
  /** Session start: app chats switch to this sign-in. */
  sessionStarting?(session: AppSession): void;
  /** A board refresh succeeded (announcements, badge and tray). */
  boardChanged?(session: AppSession): void;
  /** The window's organization session was replaced: restart what depends on it. */
  organizationChanged?(session: AppSession, org: OrgSession): void;
  /** The live event stream asked the chats to catch up. */
  chatNudge?(session: AppSession): void;
}

/**
 * What the session asks of the window's view (the navigation keeps it): whether the window opens
 * the app chats without a sign-in, and clearing what belonged to an organization or a person.
 */
export interface SessionView {
  /** The window opens the app chats while signed out (their feature must be here first). */
  startsInChats(): boolean;
  /** The window moved to another organization: what it showed of the one it left goes. */
  organizationLeft(): void;
  /** The person signed out: what they had open goes. */
  signedOut(): void;
}

export interface AppSessionDeps {
  tokens: TokenStore;
  fetch: Fetch;
  toasts: ToastQueue;
  clock?: Clock;
  /** The tick source: the native tick event inside the app, else a 15 s timer. Answers its stop. */
  startTicks?: (tick: () => void) => () => void;
  /** Clears the navigation trail on sign-out. */
  resetTrail?: () => void;
  /** The window's view; without it the session touches no view (tests of the session alone). */
  view?: SessionView;
  /** Replaces how the live stream connects (tests). */
  openStream?: ConstructorParameters<typeof LiveStream>[0]["open"];
  /**
   * The features' parts when they load after the first screen: whether they are attached, and
   * loading them (which attaches them). Without it the parts are attached before `start`.
   */
  parts?: { ready(): boolean; load(): Promise<void> };
}

export const BOARD_WAIT_MS = 150;

/** The person stopped waiting for the board's refresh. */
export class RefreshCancelled extends Error {
  constructor() {
    super("The refresh was cancelled.");
    this.name = "RefreshCancelled";
  }
}

export class AppSession extends Store<AppState> {
  readonly auth: TokenStore;
  readonly toasts: ToastQueue;
  readonly clock: Clock;
  readonly live: LiveStream;
  /** Emitted after every phase change. */
  readonly phaseChanged = new Signal<AppState["phase"]>();
  private signingOut = false;
  private liveArmed = false;
  private stopTicks: (() => void) | null = null;
  private parts: LiveParts[] = [];
  /** The signed-in person's lifetime; ended (and replaced) by every sign-out. */
  private person = new AbortController();
  private orgSession: OrgSession | null = null;
  private boardRun: { org: OrgSession; done: Promise<void>; stop: AbortController } | null = null;
  /** Counts the person's cancels, so a refresh that waits for the running one gives up too. */
  private refreshCancels = 0;
  private identityLoading = false;
  /** The account's own organization (the identity without a scope). */
  private homeOrganization: OrgId | null = null;

  constructor(readonly deps: AppSessionDeps) {
    super(initialState());
    this.auth = deps.tokens;
    this.toasts = deps.toasts;
    this.clock = deps.clock ?? systemClock;
    this.live = new LiveStream({
      clock: this.clock,
      token: () => this.token(),
      expectedOrganization: () => this.orgSession?.id ?? null,
      identityOrganization: () => this.get().identity?.org ?? null,
      setConnected: (liveConnected) => this.patch({ liveConnected }),
      refresh: (kinds) => void this.refreshBoard(kinds),
      chatNudge: () => this.each((p) => p.chatNudge?.(this)),
      bumpInspectors: () => this.update({ inspectorGeneration: this.get().inspectorGeneration + 1 }),
      log: (line) => console.warn(line),
      open: deps.openStream,
    });
  }

  /** Adds the features' parts; the composition calls it once, before the first hook runs. */
  attach(parts: LiveParts[]): void {
    this.parts.push(...parts);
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
    if (next.phase !== current.phase) this.phaseChanged.emit(next.phase);
  }

  /** The organization session of the signed-in window, or null. */
  org(): OrgSession | null {
    return this.orgSession;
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
      // In chats-only mode the chats start as the window is signed out: their feature is here first.
      if (this.deps.view?.startsInChats()) await this.partsAttached();
      this.update({ phase: "signedOut" });
    }
  }

  /** The browser sign-in; `cancel` (the Cancel button) gives up waiting for the browser. */
  async signIn(cancel?: AbortSignal): Promise<void> {
    if (this.get().phase === "signingIn") return;
    this.update({ phase: "signingIn", error: undefined, signInAddress: null });
    try {
      await this.auth.signIn(cancel, (signInAddress) => this.update({ signInAddress }));
    } catch (error) {
      // A cancelled wait is the person's choice: back to the sign-in screen without a message.
      this.update({ phase: "signedOut", error: cancel?.aborted ? undefined : errorText(error), signInAddress: null });
      return;
    }
    this.update({ signInAddress: null });
    await this.startSession();
  }

  async startSession(): Promise<void> {
    await this.partsAttached();
    this.each((p) => p.sessionStarting?.(this));
    if ((await this.adoptIdentity()) === "ready") this.armLive();
  }

  async adoptIdentity(): Promise<"ready" | "onboarding" | "signedOut"> {
    // An answer that arrives after a sign-out changes nothing.
    const person = this.person.signal;
    const token = (force?: boolean) => this.auth.accessToken(force);
    try {
      const { identity, scope } = await identityWithScope(this.deps.fetch, token, person);
      const step = await subscriptionGate(this.deps.fetch, token, identity.org);
      const accessToken = await this.auth.accessToken().catch(() => null);
      if (person.aborted) return "signedOut";
      if (step !== "ready") {
        const email = identity.email || (await this.claimedEmail());
        this.update({
          phase: "onboarding",
          onboardingStep: step,
          identity,
          accessToken,
          onboardingAccount: { userUuid: identity.userUuid, email, name: identity.name },
          error: undefined,
        });
        this.enterOrganization(identity, scope);
        return "onboarding";
      }
      this.update({ phase: "signedIn", onboardingStep: "workspace", onboardingAccount: null, identity, accessToken });
      this.enterOrganization(identity, scope);
      return "ready";
    } catch (error) {
      if (person.aborted) return "signedOut";
      if (error instanceof NeedsOrganization) {
        dropStoredScope();
        const email = error.account.email || (await this.claimedEmail());
        this.update({
          phase: "onboarding",
          onboardingStep: "workspace",
          identity: null,
          onboardingAccount: { ...error.account, email },
        });
        return "onboarding";
      }
      if (error instanceof SignedOutError) {
        this.didSignOut(SESSION_EXPIRED);
        return "signedOut";
      }
      // The window opens without an identity; the tick keeps asking for it.
      this.update({ phase: "signedIn" });
      this.toasts.error(t("account.readFailed", { reason: failureReason("identity: reading the account", error) }));
      return "ready";
    }
  }

  private async claimedEmail(): Promise<string> {
    const email = (await this.auth.claims()).email;
    return typeof email === "string" ? email : "";
  }

  /** Replaces the organization session (ending the previous one and all its work). */
  private enterOrganization(identity: Identity, scope: string | null): OrgSession {
    this.orgSession?.end();
    const org = new OrgSession(
      identity.organizationUuid,
      scope,
      { fetch: this.deps.fetch, token: (force) => this.token(force), clock: this.clock },
      this.person.signal,
    );
    this.orgSession = org;
    this.boardRun = null;
    return org;
  }

  /** The identity could not be loaded at start: a later tick asks again, until it loads. */
  async retryIdentity(): Promise<void> {
    if (this.identityLoading) return;
    this.identityLoading = true;
    const person = this.person.signal;
    try {
      const { identity, scope } = await identityWithScope(this.deps.fetch, (f) => this.auth.accessToken(f), person);
      if (person.aborted || this.get().phase !== "signedIn") return;
      this.update({ identity, accessToken: await this.auth.accessToken().catch(() => this.get().accessToken) });
      const org = this.enterOrganization(identity, scope);
      this.live.start();
      void this.refreshBoard();
      void this.loadOrganizations();
      this.each((p) => p.organizationChanged?.(this, org));
    } catch (error) {
      if (person.aborted) return;
      if (error instanceof SignedOutError) this.didSignOut(SESSION_EXPIRED);
      else console.warn("identity:", errorText(error));
    } finally {
      this.identityLoading = false;
    }
  }

  /** Leaving onboarding for the main view. */
  enterMainView(): void {
    const org = this.get().identity?.org;
    if (org) skipSetup(org);
    this.update({ phase: "signedIn", onboardingAccount: null, onboardingStep: "workspace" });
    this.armLive();
  }

  armLive(): void {
    if (this.liveArmed) return;
    this.liveArmed = true;
    const start =
      this.deps.startTicks ??
      ((tick: () => void) => {
        const id = this.clock.setInterval(tick, 15_000);
        return () => this.clock.clearInterval(id);
      });
    this.stopTicks = start(() => this.tick());
    void this.refreshBoard();
    void this.loadOrganizations();
    this.live.start();
    this.each((p) => p.arm?.(this));
  }

  /** The 15 s tick, in order: early feature work, identity or board, later feature work, token. */
  tick(): void {
    if (this.get().phase !== "signedIn") return;
    this.each((p) => p.tickBeforeBoard?.(this));
    if (!this.get().identity) void this.retryIdentity();
    else void this.refreshBoard(this.get().liveConnected ? ["pipelines"] : ALL_KINDS);
    this.each((p) => p.tick?.(this));
    // Asking for the token renews it within one tick of entering its last two minutes.
    void this.token().catch(() => {});
  }

  /**
   * Refreshes the board of the current organization; skipped while not signed in or while a
   * refresh of it runs, unless the person asked, who then waits for the running one (checking
   * every 150 ms) before it runs. An answer for an organization the window left is dropped.
   * Each part's answer reaches the board as it lands.
   */
  async refreshBoard(kinds?: RefreshKind[], userAsked = false): Promise<void> {
    const org = this.orgSession;
    if (this.get().phase !== "signedIn" || !org) return;
    if (this.boardRun?.org === org) {
      if (!userAsked) return;
      // The person sees the refresh they asked for under way at once, with its Cancel.
      this.patch({ userRefreshing: true });
      const cancels = this.refreshCancels;
      try {
        while (this.boardRun?.org === org) {
          await sleep(this.clock, BOARD_WAIT_MS, org.signal);
          if (this.refreshCancels !== cancels) return;
        }
      } catch {
        return;
      }
    }
    const stop = new AbortController();
    const done = this.runBoard(org, kinds, userAsked, stop.signal);
    this.boardRun = { org, done, stop };
    await done;
  }

  /**
   * Stops waiting for the refresh under way (and for one the person asked for behind it): the
   * parts that landed stay, the others keep what they showed before.
   */
  cancelRefresh(): void {
    this.refreshCancels += 1;
    if (this.boardRun) this.boardRun.stop.abort(new RefreshCancelled());
    else this.patch({ userRefreshing: false });
  }

  private async runBoard(org: OrgSession, kinds: RefreshKind[] | undefined, userAsked: boolean, stop: AbortSignal): Promise<void> {
    this.update({ refreshing: true, ...(userAsked ? { userRefreshing: true } : {}) });
    const before = this.get().board;
    const shown = () => this.orgSession === org && org.current && this.get().phase === "signedIn";
    const onPart = (board: Board) => {
      if (shown()) this.update({ board });
    };
    try {
      const board = await org.guard(
        refreshBoard(org.workflows, org.organizationUuid, before, kinds, { onPart, signal: stop, now: () => this.clock.now() }),
      );
      if (this.get().phase !== "signedIn") return;
      this.update({ board, hasLoaded: true });
      this.each((p) => p.boardChanged?.(this));
    } catch (error) {
      if (isStale(error)) return;
      if (error instanceof RefreshCancelled) {
        // What landed before the cancel stays; nothing is awaited any more, and a first load
        // the person stopped is over: the tick's later refreshes run quietly.
        if (shown()) this.update({ board: { ...this.get().board, pending: [] }, hasLoaded: true });
      } else if (error instanceof SignedOutError) this.didSignOut(SESSION_EXPIRED);
      else {
        // Every part failed: the board stays as it was, with one failure for all of it.
        this.update({
          board: {
            ...before,
            pending: [],
            errors: { ...before.errors, [BOARD_PART]: errorText(error) },
            failureKinds: { ...before.failureKinds, [BOARD_PART]: failureKind(error) },
          },
        });
      }
    } finally {
      if (this.boardRun?.org === org) {
        this.boardRun = null;
        this.patch({ refreshing: false, userRefreshing: false });
      }
    }
  }

  /** The person's organizations and whether this window can switch between them. */
  async loadOrganizations(): Promise<void> {
    const identity = this.get().identity;
    const org = this.orgSession;
    if (!identity || !org) return;
    try {
      const organizations = await org.guard(listOrganizations(org.workflows, identity.userUuid));
      const workflowOrgUuid = (await org.guard(whoamiOrganization(org.workflows))) || null;
      const home = await org.guard(loadIdentity(this.deps.fetch, (f) => this.auth.accessToken(f), null, org.signal).catch(() => null));
      this.homeOrganization = home?.org ?? this.homeOrganization;
      const others = organizations.filter((o) => o.id !== identity.org);
      let orgSwitching: AppState["orgSwitching"] = "available";
      if (others.length > 0) {
        const probe = new WorkflowClient(
          this.deps.fetch,
          (f) => this.token(f),
          this.clock,
          () => others[0].uuid,
          org.signal,
        );
        const scoped = await org.guard(whoamiOrganization(probe).catch(() => null));
        orgSwitching = scoped === others[0].id ? "available" : "unavailable";
      }
      this.update({ organizations, workflowOrgUuid, orgSwitching, globalOrgUuid: this.homeOrganization });
    } catch (error) {
      if (!isStale(error)) console.warn("organizations:", errorText(error));
    }
  }

  /** Moves this window to another organization; both the identity and the workflow API must follow. */
  async switchOrganization(target: Organization): Promise<boolean> {
    const identity = this.get().identity;
    const previous = this.orgSession;
    if (!identity || !previous) return false;
    const person = this.person.signal;
    const home = this.homeOrganization ?? this.get().globalOrgUuid;
    const scope = home === target.id ? null : target.uuid;
    this.live.stop();
    const org = this.enterOrganization(
      { ...identity, organizationUuid: target.uuid, org: target.id, organizationName: target.name },
      scope,
    );
    this.update({ board: emptyBoard(), hasLoaded: false });
    this.deps.view?.organizationLeft();
    try {
      const moved = await org.guard(loadIdentity(this.deps.fetch, (f) => this.auth.accessToken(f), scope, org.signal));
      const whoami = await org.guard(whoamiOrganization(org.workflows));
      if (moved.org !== target.id || whoami !== target.id) throw new Error("moved elsewhere");
      storeScope(scope ? { user: moved.userUuid, org: target.uuid } : null);
      this.update({ identity: moved, workflowOrgUuid: target.id });
      this.live.start();
      void this.refreshBoard();
      this.each((p) => p.organizationChanged?.(this, org));
      this.toasts.info(`Working in ${target.name}. The web and MCP keep their own organization.`);
      return true;
    } catch (error) {
      if (person.aborted || isStale(error)) return false;
      if (error instanceof SignedOutError) {
        this.didSignOut(SESSION_EXPIRED);
        return false;
      }
      // The old organization returns, as a fresh session (the work of the failed one is dropped).
      const back = this.enterOrganization(identity, previous.scope);
      this.live.start();
      void this.refreshBoard();
      this.each((p) => p.organizationChanged?.(this, back));
      this.toasts.error(
        isPlatformFailure(error)
          ? t("organization.moveFailed", { name: target.name, reason: failureReason("organizations: moving the window", error) })
          : `The platform didn’t move this window to ${target.name}.`,
      );
      return false;
    }
  }

  didSignOut(message?: string): void {
    this.stopTicks?.();
    this.stopTicks = null;
    this.liveArmed = false;
    this.live.stop();
    // Everything still under way for this person (and its organization) ends here.
    this.person.abort();
    this.person = new AbortController();
    this.orgSession = null;
    this.boardRun = null;
    this.each((p) => p.disarm?.(this));
    this.deps.resetTrail?.();
    this.deps.view?.signedOut();
    const previousPhase = this.get().phase;
    // The signed-out state starts over from the initial one: nothing of the person outlives them,
    // a field added later included. What stays is not theirs: the address of a sign-in under way
    // and the inspectors' counter, which only grows.
    const { signInAddress, inspectorGeneration } = this.get();
    const next: AppState = { ...initialState(), phase: "signedOut", signInAddress, inspectorGeneration };
    if (message) next.error = message;
    this.replace(next);
    if (previousPhase !== "signedOut") this.phaseChanged.emit("signedOut");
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

  get isDesktop(): boolean {
    return isDesktopApp();
  }

  /** Waits for the features' parts; a load that fails is logged and the session goes on without them. */
  async partsAttached(): Promise<void> {
    const parts = this.deps.parts;
    if (parts && !parts.ready()) await parts.load().catch((error: unknown) => console.error("features did not load:", errorText(error)));
  }

  private each(fn: (p: LiveParts) => void) {
    for (const p of this.parts) {
      try {
        fn(p);
      } catch (error) {
        console.error(`session part ${p.name} failed:`, errorText(error));
      }
    }
  }
}
