// The sign-in and the access-token store. The tokens live only in the keyring record
// "cognito.session" and in memory; never in local storage, logs or texts shown to the person.

import type { LoopbackListening, PkcePair } from "../native/contract";
import type { BrowserSignIn } from "./browserSignIn";
import type { Clock } from "../lib/clock";
import { services, product } from "../config/services";
import { SignedOutError, TokenEndpointError } from "./errors";
import { jwtClaims } from "./jwt";

export const SESSION_KEY = product.sessionKey;
export const REFRESH_MARGIN_MS = 120_000;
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
  private browserLoading: Promise<BrowserSignIn> | null = null;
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
   * The browser sign-in (its module loads when first asked: a signed-in start goes without it),
   * then the code exchange. `opening` hears the page's address before the browser is asked to
   * open it; `cancel` gives up waiting for the browser.
   */
  async signIn(cancel?: AbortSignal, opening?: (address: string) => void): Promise<SessionTokens> {
    const grant = await (await this.browser()).authorize(cancel, opening);
    const tokens = await this.tokenRequest({ grant_type: "authorization_code", client_id: product.signinClientId, ...grant });
    await this.save(tokens);
    return tokens;
  }

  /** The browser sign-in, loaded once; a load that failed is tried again at the next sign-in. */
  private browser(): Promise<BrowserSignIn> {
    this.browserLoading ??= import("./browserSignIn").then(
      ({ BrowserSignIn }) => new BrowserSignIn(this.deps),
      (error: unknown) => {
        this.browserLoading = null;
        throw error;
      },
    );
    return this.browserLoading;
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
