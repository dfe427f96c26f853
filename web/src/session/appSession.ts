// The application store: one state record per page, replaced whole on every change. It keeps
// the phases, the identity, the organization the window works in and the board; features
// attach through `LiveParts` given at construction (see features/README.md). What only a
// signed-in window does (identity, board, organizations, live stream) is in `signedIn.ts`,
// loaded when someone is signed in or starts to sign in.
import { errorText, isDesktopApp } from "../native";
import { systemClock, type Clock } from "../lib/clock";
import { Signal, Store } from "../lib/store";
import type { Toasts } from "../lib/toasts";
import type { RefreshKind } from "./boardParts";
import type { OrgSession } from "./orgSession";
import type { Fetch } from "./platform";
import { initialState, SESSION_EXPIRED, type AppState, type Organization, type StateUpdate } from "./state";
import type { TokenStore } from "./tokens";
import type { LiveStream } from "./stream";
import type { PartsHook, SessionHost, SignedInWork } from "./signedIn";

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
  toasts: Toasts;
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

/** Shown when the signed-in part of the page could not load (the sign-in screen shows it). */
export const SIGNED_IN_PART_FAILED = "Merovant Vistrel couldn’t load its signed-in screens. Quit and open it again.";

export class AppSession extends Store<AppState> implements SessionHost {
  readonly auth: TokenStore;
  readonly toasts: Toasts;
  readonly clock: Clock;
  /** Emitted after every phase change. */
  readonly phaseChanged = new Signal<AppState["phase"]>();
  private signingOut = false;
  /** Ends the browser sign-in under way, whichever screen or menu started it. */
  private signInWait: AbortController | null = null;
  private parts: LiveParts[] = [];
  /** The signed-in work, once its module loaded (see `signedInWork`). */
  private work: SignedInWork | null = null;
  private workLoading: Promise<SignedInWork> | null = null;

  constructor(readonly deps: AppSessionDeps) {
    super(initialState());
    this.auth = deps.tokens;
    this.toasts = deps.toasts;
    this.clock = deps.clock ?? systemClock;
  }

  /**
   * Adds features' parts. Parts that join after a sign-in started hear at once what it did before
   * them (the signed-in work keeps that), so they start where the parts made before them are.
   */
  attach(parts: LiveParts[]): void {
    this.parts.push(...parts);
    this.work?.joined(parts);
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
    return this.work?.org() ?? null;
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

  /**
   * The browser sign-in. `cancelSignIn()` gives up waiting for the browser: the screen that shows
   * the wait may not be the one that started it.
   */
  async signIn(): Promise<void> {
    if (this.get().phase === "signingIn") return;
    const wait = new AbortController();
    this.signInWait = wait;
    this.update({ phase: "signingIn", error: undefined, signInAddress: null });
    // The signed-in work loads while the person is in the browser.
    this.signedInWork().catch(() => {});
    try {
      await this.auth.signIn(wait.signal, (signInAddress) => this.update({ signInAddress }));
    } catch (error) {
      // A cancelled wait is the person's choice: back to the sign-in screen without a message.
      this.update({ phase: "signedOut", error: wait.signal.aborted ? undefined : errorText(error), signInAddress: null });
      return;
    } finally {
      if (this.signInWait === wait) this.signInWait = null;
    }
    this.update({ signInAddress: null });
    await this.startSession();
  }

  /** Gives up the browser sign-in under way, if there is one. */
  cancelSignIn(): void {
    this.signInWait?.abort();
  }

  async startSession(): Promise<void> {
    // The features' parts and the signed-in work load side by side, and the reads that decide
    // where the window goes start as soon as the work is here; the window acts on them once the
    // parts are attached, so that they hear the session start first.
    const parts = this.partsAttached();
    const work = await this.signedInWork().catch(() => null);
    const read = work?.readIdentity();
    await parts;
    if (!work || !read) {
      this.update({ phase: "signedOut", error: SIGNED_IN_PART_FAILED });
      return;
    }
    work.hear("sessionStarting");
    this.each((p) => p.sessionStarting?.(this));
    if ((await work.adoptIdentity(read)) === "ready") work.armLive();
  }

  /** The signed-in work, loaded once; a load that failed is tried again at the next need. */
  private signedInWork(): Promise<SignedInWork> {
    if (this.work) return Promise.resolve(this.work);
    this.workLoading ??= import("./signedIn").then(
      ({ SignedInWork }) => (this.work ??= new SignedInWork(this)),
      (error: unknown) => {
        console.error("the signed-in part did not load:", errorText(error));
        this.workLoading = null;
        throw error;
      },
    );
    return this.workLoading;
  }

  async adoptIdentity(): Promise<"ready" | "onboarding" | "signedOut"> {
    return (await this.signedInWork()).adoptIdentity();
  }

  /** The identity could not be loaded at start: a later tick asks again, until it loads. */
  async retryIdentity(): Promise<void> {
    await this.work?.retryIdentity();
  }

  /** Leaving onboarding for the main view. */
  enterMainView(): void {
    this.work?.enterMainView();
  }

  /** The 15 s tick, in order: early feature work, identity or board, later feature work, token. */
  tick(): void {
    this.work?.tick();
  }

  /**
   * Refreshes the board of the current organization; skipped while not signed in or while a
   * refresh of it runs, unless the person asked, who then waits for the running one (checking
   * every 150 ms) before it runs. An answer for an organization the window left is dropped.
   * Each part's answer reaches the board as it lands.
   */
  async refreshBoard(kinds?: RefreshKind[], userAsked = false): Promise<void> {
    await this.work?.refreshBoard(kinds, userAsked);
  }

  /**
   * Stops waiting for the refresh under way (and for one the person asked for behind it): the
   * parts that landed stay, the others keep what they showed before.
   */
  cancelRefresh(): void {
    if (this.work) this.work.cancelRefresh();
    else this.patch({ userRefreshing: false });
  }

  /** The person's organizations and whether this window can switch between them. */
  async loadOrganizations(): Promise<void> {
    await this.work?.loadOrganizations();
  }

  /** Moves this window to another organization; both the identity and the workflow API must follow. */
  async switchOrganization(target: Organization): Promise<boolean> {
    return (await this.work?.switchOrganization(target)) ?? false;
  }

  didSignOut(message?: string): void {
    // Everything still under way for this person (and its organization) ends here.
    this.work?.signedOut();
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

  runParts(hook: PartsHook | "sessionStarting", parts?: readonly LiveParts[]): void {
    this.each((p) => p[hook]?.(this), parts);
  }

  organizationChanged(org: OrgSession, parts?: readonly LiveParts[]): void {
    this.each((p) => p.organizationChanged?.(this, org), parts);
  }

  private each(fn: (p: LiveParts) => void, parts: readonly LiveParts[] = this.parts): void {
    for (const p of [...parts]) {
      try {
        fn(p);
      } catch (error) {
        console.error(`session part ${p.name} failed:`, errorText(error));
      }
    }
  }
}
