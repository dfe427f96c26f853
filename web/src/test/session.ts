// A session signed in at the fake platform, for tests: an in-memory keyring, the page's fetch,
// a manual clock, ticks run by the test and no live stream.
import { ManualClock } from "../lib/clock";
import { ToastQueue } from "../lib/toasts";
import { AppSession } from "../session/appSession";
import { TokenStore, type TokenDeps } from "../session/tokens";
import { ViewStore } from "../features/navigation/view";

export interface TestSession {
  session: AppSession;
  /** The window's view, as the navigation keeps it. */
  view: ViewStore;
  toasts: ToastQueue;
  clock: ManualClock;
  keyring: Map<string, string>;
  /** Runs one tick, as the native tick event would. */
  tick(): void;
}

export function tokenDeps(keyring: Map<string, string>, clock: ManualClock, overrides: Partial<TokenDeps> = {}): TokenDeps {
  return {
    secureGet: async (k) => keyring.get(k) ?? null,
    secureSet: async (k, v) => void keyring.set(k, v),
    secureDelete: async (k) => void keyring.delete(k),
    pkcePair: async () => ({ verifier: "v", challenge: "c", state: "s" }),
    loopbackListen: async (uris) => ({ id: "5190", redirect_uri: uris[0] }),
    // The browser hands back a code with the pair's state.
    loopbackWait: async (id) => `http://localhost:${id}/auth/callback?code=c1&state=s`,
    openExternal: async () => {},
    showWindow: () => {},
    fetch: (u, i) => fetch(u, i),
    clock,
    ...overrides,
  };
}

const made = new Set<AppSession>();

/** Ends every session the tests made, so none of their work reaches the next test's fakes. */
export function endTestSessions(): void {
  for (const s of made) s.didSignOut();
  made.clear();
}

/** A session whose keyring holds a record good for an hour; `start()` is left to the test. */
export function testSession(options: { clock?: ManualClock; fetch?: typeof fetch; signedIn?: boolean } = {}): TestSession {
  const clock = options.clock ?? new ManualClock(Date.now());
  const keyring = new Map<string, string>();
  if (options.signedIn !== false) {
    keyring.set("cognito.session", JSON.stringify({ accessToken: "tok", refreshToken: "r", expiresAt: clock.now() + 3_600_000 }));
  }
  const doFetch = options.fetch ?? ((u: RequestInfo | URL, i?: RequestInit) => fetch(u, i));
  const toasts = new ToastQueue(clock);
  let onTick: () => void = () => {};
  const view = new ViewStore();
  const session = new AppSession({
    tokens: new TokenStore(tokenDeps(keyring, clock, { fetch: (u, i) => doFetch(u, i) })),
    fetch: (u, i) => doFetch(u, i),
    toasts,
    clock,
    startTicks: (tick) => {
      onTick = tick;
      return () => (onTick = () => {});
    },
    openStream: async () => ({ close() {}, closed: new Promise<void>(() => {}) }),
    view,
  });
  made.add(session);
  return { session, view, toasts, clock, keyring, tick: () => onTick() };
}
