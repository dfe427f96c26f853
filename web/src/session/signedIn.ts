// The session's signed-in work: the identity, the organization the window works in, the board's
// refresh, the person's organizations, the ticks and the live stream. `AppSession` loads this
// module when someone is signed in or starts to sign in, so the first screen goes without it.
import { errorText } from "../native";
import { sleep, type Clock } from "../lib/clock";
import type { Toasts } from "../lib/toasts";
import { t } from "../i18n/i18n";
import type { Board } from "./board";
import { ALL_KINDS, BOARD_PART, KIND_PARTS, type RefreshKind } from "./boardParts";
import { failureKind, NeedsOrganization, SignedOutError } from "./errors";
import { failureReason } from "./failure";
import { dropStoredScope, identityWithScope, skipSetup, subscriptionGate } from "./identity";
import { OrgSession, isStale } from "./orgSession";
import type { OrganizationsHost } from "./organizations";
import type { OrgId } from "./orgId";
import type { Fetch, Identity } from "./platform";
import { SESSION_EXPIRED, type AppState, type Organization, type StateUpdate } from "./state";
import type { TokenStore } from "./tokens";
import type { LiveStream, LiveStreamHost } from "./stream";

/** The features' hooks the signed-in work runs (see `LiveParts` in appSession.ts). */
export type PartsHook = "arm" | "tickBeforeBoard" | "tick" | "boardChanged" | "chatNudge";

/** Some of the session's parts (`LiveParts` in appSession.ts). */
type SomeParts = readonly object[];

/** The hooks whose effect lasts, told again to a part that joins late (the ticks and nudges recur). */
export type Heard = "sessionStarting" | "arm" | "organizationChanged" | "boardChanged";

/** What the signed-in work needs of the session that loads it (`AppSession`). */
export interface SessionHost {
  readonly auth: TokenStore;
  readonly toasts: Toasts;
  readonly clock: Clock;
  readonly deps: {
    fetch: Fetch;
    startTicks?: (tick: () => void) => () => void;
    view?: { organizationLeft(): void };
    openStream?: ConstructorParameters<typeof LiveStream>[0]["open"];
  };
  get(): AppState;
  patch(change: Partial<AppState>): void;
  update(change: StateUpdate): void;
  token(force?: boolean): Promise<string>;
  refreshBoard(kinds?: RefreshKind[], userAsked?: boolean): Promise<void>;
  loadOrganizations(): Promise<void>;
  retryIdentity(): Promise<void>;
  tick(): void;
  didSignOut(message?: string): void;
  /** Runs one hook of every feature part (or of those given). */
  runParts(hook: PartsHook | "sessionStarting", parts?: SomeParts): void;
  /** Tells every feature part (or those given) that the window's organization session was replaced. */
  organizationChanged(org: OrgSession, parts?: SomeParts): void;
}

export const BOARD_WAIT_MS = 150;

/**
 * The board's reads and decoders, loaded with the first refresh: a start's first view does not
 * wait for their code. A load that failed is tried again at the next refresh.
 */
type BoardReads = typeof import("./board");
let boardReads: BoardReads | null = null;
let boardReadsLoading: Promise<BoardReads> | null = null;
function loadBoardReads(): Promise<BoardReads> {
  boardReadsLoading ??= import("./board").then(
    (reads) => (boardReads = reads),
    (error: unknown) => {
      boardReadsLoading = null;
      throw error;
    },
  );
  return boardReadsLoading;
}

/**
 * The live stream, its module loaded when it first starts: it only tells the window when to
 * refresh, so a start's first view does not wait for its code. Starts and stops asked before it
 * is here leave it as the last one asked; a load that failed is tried again at the next start.
 */
class LateLiveStream {
  private stream: LiveStream | null = null;
  private loading: Promise<void> | null = null;
  private running = false;

  constructor(private readonly host: LiveStreamHost) {}

  start(): void {
    this.running = true;
    if (this.stream) return this.stream.start();
    this.loading ??= import("./stream").then(
      ({ LiveStream }) => {
        this.stream = new LiveStream(this.host);
        if (this.running) this.stream.start();
      },
      (error: unknown) => {
        this.loading = null;
        this.host.log(`live bus did not load: ${errorText(error)}`);
      },
    );
  }

  stop(): void {
    this.running = false;
    if (this.stream) this.stream.stop();
    else this.host.setConnected(false);
  }
}

/**
 * What a start reads of the person before the window may enter: who they are, in which
 * organization, and whether it may enter. `person` is the lifetime the reads were made for.
 */
export interface IdentityRead {
  person: AbortSignal;
  answer: Promise<{ identity: Identity; scope: string | null; step: "ready" | "subscribe" | "setup"; accessToken: string | null }>;
}

/** The person stopped waiting for the board's refresh. */
export class RefreshCancelled extends Error {
  constructor() {
    super("The refresh was cancelled.");
    this.name = "RefreshCancelled";
  }
}

export class SignedInWork {
  readonly live: LateLiveStream;
  private liveArmed = false;
  private stopTicks: (() => void) | null = null;
  /** The signed-in person's lifetime; ended (and replaced) by every sign-out. */
  person = new AbortController();
  orgSession: OrgSession | null = null;
  private boardRun: { org: OrgSession; done: Promise<void>; stop: AbortController } | null = null;
  /** Counts the person's cancels, so a refresh that waits for the running one gives up too. */
  private refreshCancels = 0;
  private identityLoading = false;
  /** The account's own organization (the identity without a scope). */
  homeOrganization: OrgId | null = null;
  /**
   * The hooks this sign-in ran that leave a state behind, each at its last place: what a part
   * attached later hears when it joins.
   */
  private heard: Heard[] = [];

  constructor(readonly session: SessionHost) {
    this.live = new LateLiveStream({
      clock: session.clock,
      token: () => session.token(),
      expectedOrganization: () => this.orgSession?.id ?? null,
      identityOrganization: () => session.get().identity?.org ?? null,
      setConnected: (liveConnected) => session.patch({ liveConnected }),
      refresh: (kinds) => void session.refreshBoard(kinds),
      chatNudge: () => session.runParts("chatNudge"),
      bumpInspectors: () => session.update({ inspectorGeneration: session.get().inspectorGeneration + 1 }),
      log: (line) => console.warn(line),
      open: session.deps.openStream,
    });
  }

  org(): OrgSession | null {
    return this.orgSession;
  }

  /** Notes a hook that ran for every part. */
  hear(hook: Heard): void {
    this.heard = [...this.heard.filter((h) => h !== hook), hook];
  }

  /** Tells parts that join now what this sign-in did before them, in its order. */
  joined(parts: SomeParts): void {
    for (const hook of this.heard) {
      if (hook !== "organizationChanged") this.session.runParts(hook, parts);
      else if (this.orgSession) this.session.organizationChanged(this.orgSession, parts);
    }
  }

  private runHeard(hook: "arm" | "boardChanged"): void {
    this.hear(hook);
    this.session.runParts(hook);
  }

  orgChanged(org: OrgSession): void {
    this.hear("organizationChanged");
    this.session.organizationChanged(org);
  }

  /**
   * Starts the reads that decide where the window goes; `adoptIdentity` acts on their answer. A
   * start makes them while the features' parts load, and acts once those are here.
   */
  readIdentity(): IdentityRead {
    const session = this.session;
    const person = this.person.signal;
    const token = (force?: boolean) => session.auth.accessToken(force);
    const answer = (async () => {
      const { identity, scope } = await identityWithScope(session.deps.fetch, token, person);
      const step = await subscriptionGate(session.deps.fetch, token, identity.org);
      const accessToken = await session.auth.accessToken().catch(() => null);
      return { identity, scope, step, accessToken };
    })();
    // A failure is adoptIdentity's to handle, also when it comes before anything awaits it.
    answer.catch(() => {});
    return { person, answer };
  }

  async adoptIdentity(read: IdentityRead = this.readIdentity()): Promise<"ready" | "onboarding" | "signedOut"> {
    const session = this.session;
    // An answer that arrives after a sign-out changes nothing.
    const { person } = read;
    try {
      const { identity, scope, step, accessToken } = await read.answer;
      if (person.aborted) return "signedOut";
      if (step !== "ready") {
        const email = identity.email || (await this.claimedEmail());
        session.update({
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
      session.update({ phase: "signedIn", onboardingStep: "workspace", onboardingAccount: null, identity, accessToken });
      this.enterOrganization(identity, scope);
      return "ready";
    } catch (error) {
      if (person.aborted) return "signedOut";
      if (error instanceof NeedsOrganization) {
        dropStoredScope();
        const email = error.account.email || (await this.claimedEmail());
        session.update({
          phase: "onboarding",
          onboardingStep: "workspace",
          identity: null,
          onboardingAccount: { ...error.account, email },
        });
        return "onboarding";
      }
      if (error instanceof SignedOutError) {
        session.didSignOut(SESSION_EXPIRED);
        return "signedOut";
      }
      // The window opens without an identity; the tick keeps asking for it.
      session.update({ phase: "signedIn" });
      session.toasts.error(t("account.readFailed", { reason: failureReason("identity: reading the account", error) }));
      return "ready";
    }
  }

  private async claimedEmail(): Promise<string> {
    const email = (await this.session.auth.claims()).email;
    return typeof email === "string" ? email : "";
  }

  /** Replaces the organization session (ending the previous one and all its work). */
  enterOrganization(identity: Identity, scope: string | null): OrgSession {
    this.orgSession?.end();
    const session = this.session;
    const org = new OrgSession(
      identity.organizationUuid,
      scope,
      { fetch: session.deps.fetch, token: (force) => session.token(force), clock: session.clock },
      this.person.signal,
    );
    this.orgSession = org;
    this.boardRun = null;
    return org;
  }

  async retryIdentity(): Promise<void> {
    if (this.identityLoading) return;
    this.identityLoading = true;
    const session = this.session;
    const person = this.person.signal;
    try {
      const { identity, scope } = await identityWithScope(session.deps.fetch, (f) => session.auth.accessToken(f), person);
      if (person.aborted || session.get().phase !== "signedIn") return;
      session.update({ identity, accessToken: await session.auth.accessToken().catch(() => session.get().accessToken) });
      const org = this.enterOrganization(identity, scope);
      this.live.start();
      void session.refreshBoard();
      void session.loadOrganizations();
      this.orgChanged(org);
    } catch (error) {
      if (person.aborted) return;
      if (error instanceof SignedOutError) session.didSignOut(SESSION_EXPIRED);
      else console.warn("identity:", errorText(error));
    } finally {
      this.identityLoading = false;
    }
  }

  enterMainView(): void {
    const org = this.session.get().identity?.org;
    if (org) skipSetup(org);
    this.session.update({ phase: "signedIn", onboardingAccount: null, onboardingStep: "workspace" });
    this.armLive();
  }

  armLive(): void {
    if (this.liveArmed) return;
    this.liveArmed = true;
    const session = this.session;
    const start =
      session.deps.startTicks ??
      ((tick: () => void) => {
        const id = session.clock.setInterval(tick, 15_000);
        return () => session.clock.clearInterval(id);
      });
    this.stopTicks = start(() => session.tick());
    void session.refreshBoard();
    void session.loadOrganizations();
    this.live.start();
    this.runHeard("arm");
  }

  tick(): void {
    const session = this.session;
    if (session.get().phase !== "signedIn") return;
    session.runParts("tickBeforeBoard");
    if (!session.get().identity) void session.retryIdentity();
    else void session.refreshBoard(session.get().liveConnected ? ["pipelines"] : ALL_KINDS);
    session.runParts("tick");
    // Asking for the token renews it within one tick of entering its last two minutes.
    void session.token().catch(() => {});
  }

  async refreshBoard(kinds?: RefreshKind[], userAsked = false): Promise<void> {
    const org = this.orgSession;
    if (this.session.get().phase !== "signedIn" || !org) return;
    if (this.boardRun?.org === org) {
      if (!userAsked) return;
      // The person sees the refresh they asked for under way at once, with its Cancel.
      this.session.patch({ userRefreshing: true });
      const cancels = this.refreshCancels;
      try {
        while (this.boardRun?.org === org) {
          await sleep(this.session.clock, BOARD_WAIT_MS, org.signal);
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

  cancelRefresh(): void {
    this.refreshCancels += 1;
    if (this.boardRun) this.boardRun.stop.abort(new RefreshCancelled());
    else this.session.patch({ userRefreshing: false });
  }

  private async runBoard(org: OrgSession, kinds: RefreshKind[] | undefined, userAsked: boolean, stop: AbortSignal): Promise<void> {
    const session = this.session;
    session.update({ refreshing: true, ...(userAsked ? { userRefreshing: true } : {}) });
    const before = session.get().board;
    const shown = () => this.orgSession === org && org.current && session.get().phase === "signedIn";
    const onPart = (board: Board) => {
      if (shown()) session.update({ board });
    };
    try {
      let reads = boardReads;
      if (!reads) {
        // The parts asked for wait from the start of the refresh, also while its reads' code arrives.
        onPart({ ...before, pending: (kinds ?? ALL_KINDS).flatMap((kind) => KIND_PARTS[kind]) });
        reads = await org.guard(loadBoardReads());
        stop.throwIfAborted();
      }
      const { refreshBoard } = reads;
      const board = await org.guard(
        refreshBoard(org.workflows, org.organizationUuid, before, kinds, { onPart, signal: stop, now: () => session.clock.now() }),
      );
      if (session.get().phase !== "signedIn") return;
      session.update({ board, hasLoaded: true });
      this.runHeard("boardChanged");
    } catch (error) {
      if (isStale(error)) return;
      if (error instanceof RefreshCancelled) {
        // What landed before the cancel stays; nothing is awaited any more, and a first load
        // the person stopped is over: the tick's later refreshes run quietly.
        if (shown()) session.update({ board: { ...session.get().board, pending: [] }, hasLoaded: true });
      } else if (error instanceof SignedOutError) session.didSignOut(SESSION_EXPIRED);
      else {
        // Every part failed: the board stays as it was, with one failure for all of it.
        session.update({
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
        session.patch({ refreshing: false, userRefreshing: false });
      }
    }
  }

  /** What the organizations' reads need of the session (organizations.ts). */
  organizationsHost(): OrganizationsHost {
    const session = this.session;
    return {
      fetch: session.deps.fetch,
      accessToken: (force) => session.auth.accessToken(force),
      token: (force) => session.token(force),
      clock: session.clock,
    };
  }

  async loadOrganizations(): Promise<void> {
    const session = this.session;
    const identity = session.get().identity;
    const org = this.orgSession;
    if (!identity || !org) return;
    try {
      const { readOrganizations } = await org.guard(import("./organizations"));
      const read = await readOrganizations(org, identity, this.organizationsHost(), (home) => {
        this.homeOrganization = home ?? this.homeOrganization;
      });
      session.update({ ...read, globalOrgUuid: this.homeOrganization });
    } catch (error) {
      if (!isStale(error)) console.warn("organizations:", errorText(error));
    }
  }

  async switchOrganization(target: Organization): Promise<boolean> {
    // The move's code comes with the organizations' reads (organizations.ts), which a window
    // showing more than one organization has loaded by now; a move asked before waits for it.
    const person = this.person.signal;
    let move: typeof import("./organizations").moveWindow;
    try {
      move = (await import("./organizations")).moveWindow;
    } catch (error) {
      if (person.aborted) return false;
      console.error("the organizations' module did not load:", error);
      this.session.toasts.error(`The platform didn’t move this window to ${target.name}.`);
      return false;
    }
    return person.aborted ? false : move(this, target);
  }

  /** The person signed out: the ticks, the stream and everything under way for them end here. */
  signedOut(): void {
    this.stopTicks?.();
    this.stopTicks = null;
    this.liveArmed = false;
    this.live.stop();
    this.person.abort();
    this.person = new AbortController();
    this.orgSession = null;
    this.boardRun = null;
    this.heard = [];
  }
}
