// The sign-in and the access-token store. The tokens live only in the keyring record
// "cognito.session" and in memory; never in local storage, logs or texts shown to the person.

import type { LoopbackListening, PkcePair } from "../native/contract";
import type { Clock } from "../lib/clock";
import { services, product } from "../config/services";
import { SignedOutError, TokenEndpointError } from "./errors";
import { jwtClaims } from "./jwt";

export const SESSION_KEY = product.sessionKey;
export const REDIRECT_URIS = ["http://localhost:5190/auth/callback", "http://localhost:5174/auth/callback"];
export const SCOPE = "openid email profile";
export const REFRESH_MARGIN_MS = 120_000;
export const LOOPBACK_WAIT_SECS = 300;
export const REVOKE_GIVE_UP_MS = 8_000;

export interface SessionTokens {
  accessToken: string;
  idToken?: string;
  refreshToken?: string;
  expiresAt: number;
}

/** What the token store needs of the outside world; the app's comes from the native wrappers. */
export interface TokenDeps {
  secureGet(key: string): Promise<string | null>;
  secureSet(key: string, value: string): Promise<unknown>;
  secureDelete(key: string): Promise<unknown>;
  pkcePair(): Promise<PkcePair>;
  loopbackListen(uris: string[], timeoutSecs: number): Promise<LoopbackListening>;
  loopbackWait(id: string): Promise<string>;
  openExternal(url: string): Promise<void>;
  /** Brings the window forward (when the browser hands the sign-in back). */
  showWindow(): void;
  fetch(url: string, init: RequestInit): Promise<Response>;
  clock: Clock;
}

/** Shown when no browser could be opened for the sign-in page. */
export const BROWSER_FAILED =
  "Merovant Vistrel couldn’t open a web browser for the sign-in. Set a default browser in your system settings, then sign in again.";

/** A browser sign-in under way: its PKCE pair, its loopback listener and the listener's outcome. */
interface Attempt {
  pair: PkcePair;
  listening: LoopbackListening;
  outcome: Promise<{ url: string } | { error: unknown }>;
  settled: boolean;
}

function record(t: SessionTokens): string {
  // Members in this order: accessToken, idToken, refreshToken, expiresAt.
  const out: Record<string, unknown> = { accessToken: t.accessToken };
  if (t.idToken !== undefined) out.idToken = t.idToken;
  if (t.refreshToken !== undefined) out.refreshToken = t.refreshToken;
  out.expiresAt = t.expiresAt;
  return JSON.stringify(out);
}

function readRecord(text: string | null): SessionTokens | null {
  if (text === null) return null;
  try {
    const v = JSON.parse(text);
    if (!v || typeof v !== "object" || typeof v.accessToken !== "string" || typeof v.expiresAt !== "number") return null;
    return {
      accessToken: v.accessToken,
      ...(typeof v.idToken === "string" ? { idToken: v.idToken } : {}),
      ...(typeof v.refreshToken === "string" ? { refreshToken: v.refreshToken } : {}),
      expiresAt: v.expiresAt,
    };
  } catch {
    return null;
  }
}

export class TokenStore {
  private refreshing: Promise<SessionTokens> | null = null;
  private listeners = new Set<() => void>();
  private epochValue = 0;
  private attempt: Attempt | null = null;
  /**
   * The record as last read from or written to the keyring. Every platform request asks for
   * the token, so only the first one reads the keyring; writes go through to it.
   */
  private cached: { record: SessionTokens | null } | null = null;
  private reading: Promise<SessionTokens | null> | null = null;

  constructor(private deps: TokenDeps) {}

  get epoch(): number {
    return this.epochValue;
  }

  /** The stored record; a keyring that cannot be read counts as none (and is asked again later). */
  async tokens(): Promise<SessionTokens | null> {
    if (this.cached) return this.cached.record;
    if (!this.reading) {
      const epoch = this.epochValue;
      this.reading = this.deps
        .secureGet(SESSION_KEY)
        .then(
          (text) => {
            const record = readRecord(text);
            if (!this.cached && epoch === this.epochValue) this.cached = { record };
            return record;
          },
          () => null,
        )
        .finally(() => (this.reading = null));
    }
    const record = await this.reading;
    // A record forgotten meanwhile (a sign-out) stays forgotten, whatever the keyring read.
    const cached = this.cachedRecord();
    return cached === undefined ? record : cached;
  }

  private cachedRecord(): SessionTokens | null | undefined {
    return this.cached?.record;
  }

  private async save(tokens: SessionTokens): Promise<void> {
    await this.deps.secureSet(SESSION_KEY, record(tokens));
    this.cached = { record: tokens };
  }

  private async forget(): Promise<void> {
    this.cached = { record: null };
    await Promise.resolve(this.deps.secureDelete(SESSION_KEY)).catch(() => {});
  }

  async claims(): Promise<Record<string, unknown>> {
    return jwtClaims((await this.tokens())?.idToken);
  }

  async isSignedIn(): Promise<boolean> {
    const t = await this.tokens();
    return !!t && (!!t.refreshToken || t.expiresAt > this.deps.clock.now());
  }

  onSignedOut(callback: () => void): () => void {
    this.listeners.add(callback);
    return () => this.listeners.delete(callback);
  }

  /**
   * The browser sign-in: PKCE pair, loopback listener, the page in the browser, code exchange.
   * `opening` hears the page's address before the browser is asked to open it. `cancel` gives up
   * waiting for the browser. The listener then keeps its port until its own time-out, so the next
   * sign-in reuses it (same pair, same redirect) instead of binding a new one.
   */
  async signIn(cancel?: AbortSignal, opening?: (address: string) => void): Promise<SessionTokens> {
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
    const tokens = await this.tokenRequest({
      grant_type: "authorization_code",
      client_id: product.signinClientId,
      code,
      redirect_uri: listening.redirect_uri,
      code_verifier: pair.verifier,
    });
    await this.save(tokens);
    return tokens;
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

  /** A usable access token; refreshed when forced or within 120 s of its end. */
  async accessToken(force = false): Promise<string> {
    const epoch = this.epochValue;
    const t = await this.tokens();
    // A sign-out while the record was read ends this person's requests.
    if (!t || epoch !== this.epochValue) throw new SignedOutError();
    if (!force && t.expiresAt - this.deps.clock.now() > REFRESH_MARGIN_MS) return t.accessToken;
    return (await this.refresh()).accessToken;
  }

  /** One refresh at a time, shared by every caller. */
  refresh(): Promise<SessionTokens> {
    if (!this.refreshing) {
      this.refreshing = this.runRefresh().finally(() => {
        this.refreshing = null;
      });
    }
    return this.refreshing;
  }

  private async runRefresh(): Promise<SessionTokens> {
    const epoch = this.epochValue;
    const t = await this.tokens();
    // Stryker disable next-line OptionalChaining: a refresh starts from accessToken, which found a record in this epoch
    if (!t?.refreshToken || epoch !== this.epochValue) {
      // Stryker disable next-line ConditionalExpression: after a sign-out the record is gone already and the session ignores the listeners
      if (epoch === this.epochValue) await this.dropSession();
      throw new SignedOutError();
    }
    let fresh: SessionTokens;
    try {
      fresh = await this.tokenRequest(
        { grant_type: "refresh_token", client_id: product.signinClientId, refresh_token: t.refreshToken },
        t.refreshToken,
      );
    } catch (error) {
      // Stryker disable next-line ConditionalExpression: a signed-out person's requests are dropped whatever error they end with
      if (epoch !== this.epochValue) throw new SignedOutError();
      // Stryker disable next-line LogicalOperator: only the token endpoint's refusals carry a status
      if (error instanceof TokenEndpointError && error.status >= 400 && error.status <= 499 && error.status !== 429) {
        await this.dropSession();
        throw new SignedOutError();
      }
      throw error;
    }
    if (epoch !== this.epochValue) throw new SignedOutError();
    await this.save(fresh);
    return fresh;
  }

  /** Sign-out: the epoch moves on, the record goes, the browser session ends, the refresh token is revoked. */
  async signOut(): Promise<void> {
    this.epochValue += 1;
    const refreshToken = (await this.tokens())?.refreshToken;
    await this.forget();
    const logout = new URLSearchParams([
      ["client_id", product.signinClientId],
      ["logout_uri", `${services.webApp}/auth/logout`],
    ]);
    void Promise.resolve()
      .then(() => this.deps.openExternal(`${services.signin}/logout?${logout}`))
      .catch(() => {});
    if (refreshToken) {
      const controller = new AbortController();
      const timer = this.deps.clock.setTimeout(() => controller.abort(), REVOKE_GIVE_UP_MS);
      try {
        await this.deps.fetch(`${services.signin}/oauth2/revoke`, {
          method: "POST",
          headers: { "Content-Type": "application/x-www-form-urlencoded" },
          body: new URLSearchParams([
            ["token", refreshToken],
            ["client_id", product.signinClientId],
          ]).toString(),
          signal: controller.signal,
        });
      } catch {
        /* the window is signed out whatever the revoke does */
      } finally {
        this.deps.clock.clearTimeout(timer);
      }
    }
  }

  private async dropSession(): Promise<void> {
    await this.forget();
    for (const l of [...this.listeners]) l();
  }

  private async tokenRequest(params: Record<string, string>, usedRefreshToken?: string): Promise<SessionTokens> {
    const response = await this.deps.fetch(`${services.signin}/oauth2/token`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams(params).toString(),
    });
    let body: Record<string, unknown> = {};
    try {
      const parsed = await response.json();
      if (parsed && typeof parsed === "object") body = parsed;
    } catch {
      body = {};
    }
    if (!response.ok || typeof body.access_token !== "string") {
      const message =
        (typeof body.error_description === "string" && body.error_description) ||
        (typeof body.error === "string" && body.error) ||
        `token request failed (${response.status})`;
      throw new TokenEndpointError(response.status, message);
    }
    const exp = jwtClaims(body.access_token).exp;
    const expiresIn = typeof body.expires_in === "number" ? body.expires_in : 3600;
    return {
      accessToken: body.access_token,
      ...(typeof body.id_token === "string" ? { idToken: body.id_token } : {}),
      ...(typeof body.refresh_token === "string"
        ? { refreshToken: body.refresh_token }
        : usedRefreshToken
          ? { refreshToken: usedRefreshToken }
          : {}),
      expiresAt: typeof exp === "number" && exp > 0 ? exp * 1000 : this.deps.clock.now() + expiresIn * 1000,
    };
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
