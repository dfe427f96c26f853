// The browser sign-in's first half: the PKCE pair, the loopback listener, the sign-in page in the
// browser and the code it hands back. The token store exchanges the code (tokens.ts), and loads
// this module when someone first signs in: a signed-in start never needs it.

import type { LoopbackListening, PkcePair } from "../native/contract";
import { services, product } from "../config/services";

export const REDIRECT_URIS = ["http://localhost:5190/auth/callback", "http://localhost:5174/auth/callback"];
export const SCOPE = "openid email profile";
export const LOOPBACK_WAIT_SECS = 300;

/** Shown when no browser could be opened for the sign-in page. */
export const BROWSER_FAILED =
  "Merovant Vistrel couldn’t open a web browser for the sign-in. Set a default browser in your system settings, then sign in again.";

/** What the token endpoint takes for the code the browser handed back. */
export interface CodeGrant {
  code: string;
  redirect_uri: string;
  code_verifier: string;
}

/** A browser sign-in under way: its PKCE pair, its loopback listener and the listener's outcome. */
interface Attempt {
  pair: PkcePair;
  listening: LoopbackListening;
  outcome: Promise<{ url: string } | { error: unknown }>;
  settled: boolean;
}

/** What the browser's half needs of the outside world (a part of the token store's `TokenDeps`). */
export interface BrowserDeps {
  pkcePair(): Promise<PkcePair>;
  loopbackListen(uris: string[], timeoutSecs: number): Promise<LoopbackListening>;
  loopbackWait(id: string): Promise<string>;
  openExternal(url: string): Promise<void>;
  /** Brings the window forward (when the browser hands the sign-in back). */
  showWindow(): void;
}

export class BrowserSignIn {
  private attempt: Attempt | null = null;

  constructor(private readonly deps: BrowserDeps) {}

  /**
   * The page in the browser, until it hands a code back. `opening` hears the page's address before
   * the browser is asked to open it. `cancel` gives up waiting for the browser. The listener then
   * keeps its port until its own time-out, so the next sign-in reuses it (same pair, same
   * redirect) instead of binding a new one.
   */
  async authorize(cancel?: AbortSignal, opening?: (address: string) => void): Promise<CodeGrant> {
    const attempt = this.attempt && !this.attempt.settled ? this.attempt : await this.newAttempt();
    const { pair, listening } = attempt;
    const query = new URLSearchParams([
      ["response_type", "code"],
      ["client_id", product.signinClientId],
      ["redirect_uri", listening.redirect_uri],
      ["scope", SCOPE],
      ["state", pair.state],
      ["code_challenge", pair.challenge],
      ["code_challenge_method", "S256"],
    ]);
    const address = `${services.signin}/oauth2/authorize?${query}`;
    opening?.(address);
    try {
      await this.deps.openExternal(address);
    } catch (error) {
      // The opener's own text names the program it tried and the whole address: not for the person.
      console.warn("sign-in: no browser opened:", error instanceof Error ? error.message.split("\n")[0] : "failed");
      throw new Error(BROWSER_FAILED, { cause: error });
    }
    const outcome = await untilAborted(attempt.outcome, cancel);
    this.attempt = null;
    this.deps.showWindow();
    if ("error" in outcome) throw outcome.error;
    const callback = new URL(outcome.url);
    const params = callback.searchParams;
    if (params.has("error")) throw new Error(params.get("error_description") || params.get("error") || "");
    if (params.get("state") !== pair.state) throw new Error("Sign-in state mismatch — please try again.");
    const code = params.get("code");
    if (!code) throw new Error("The sign-in page returned no code.");
    return { code, redirect_uri: listening.redirect_uri, code_verifier: pair.verifier };
  }

  private async newAttempt(): Promise<Attempt> {
    const pair = await this.deps.pkcePair();
    const listening = await this.deps.loopbackListen(REDIRECT_URIS, LOOPBACK_WAIT_SECS);
    const attempt: Attempt = {
      pair,
      listening,
      settled: false,
      outcome: this.deps.loopbackWait(listening.id).then(
        (url) => ({ url }),
        (error: unknown) => ({ error }),
      ),
    };
    void attempt.outcome.then(() => (attempt.settled = true));
    this.attempt = attempt;
    return attempt;
  }
}

/** Waits for `work`; an abort of `signal` ends the wait at once with a "cancelled" error. */
function untilAborted<T>(work: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new Error("Sign-in cancelled."));
    if (signal.aborted) return onAbort();
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
  });
}
