// The member token a chat open needs: fetched from the workflow API with the person's own
// session, cached while it has more than a minute left, one fetch at a time per app.
import type { Clock } from "../../../lib/clock";
import { decodeOr, firstText, num, optText, record, v } from "../../../lib/decode";
import type { Fetch } from "../../../session/platform";

/** A failure to get into a chat, with a code the chat screen turns into its message. */
export class ChatAuthError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = "ChatAuthError";
  }
}

export interface ChatTokenSource {
  readonly kind: "member" | "account";
  token(force?: boolean): Promise<string>;
  clear(): void;
}

export const MEMBER_TOKEN_MARGIN_MS = 60_000;
const DEFAULT_EXPIRES_IN_S = 900;

export interface MemberTokenDeps {
  fetch: Fetch;
  clock: Clock;
  /** The workflow API's origin (no trailing slash). */
  workflowApi: () => string;
  /** The person's own access token; `force` asks for a refreshed one. */
  accessToken: (force?: boolean) => Promise<string>;
  /** The message shown for a code (the chat screen's table). */
  messageFor: (code: string) => string;
}

const tokenAnswer = v.object({
  token: optText,
  access_token: optText,
  expires_in: v.optional(num(DEFAULT_EXPIRES_IN_S), DEFAULT_EXPIRES_IN_S),
});

/** The member token of one app. */
export class MemberTokenSource implements ChatTokenSource {
  readonly kind = "member";
  private cached: { token: string; expiresAt: number } | null = null;
  private running: Promise<string> | null = null;
  /** Raised by `clear()`: a fetch begun before it neither fills the cache nor serves later callers. */
  private epoch = 0;

  constructor(
    private readonly clientKey: string,
    private readonly deps: MemberTokenDeps,
  ) {}

  token(force = false): Promise<string> {
    const { cached } = this;
    if (!force && cached && cached.expiresAt - this.deps.clock.now() > MEMBER_TOKEN_MARGIN_MS) return Promise.resolve(cached.token);
    if (!this.running) {
      const running = this.fetchToken(this.epoch).finally(() => {
        if (this.running === running) this.running = null;
      });
      this.running = running;
    }
    return this.running;
  }

  clear(): void {
    this.epoch++;
    this.cached = null;
    this.running = null;
  }

  private async fetchToken(epoch: number): Promise<string> {
    const url = `${this.deps.workflowApi()}/api/auth/end-user/member-token`;
    const send = async (force: boolean) =>
      this.deps.fetch(url, {
        method: "POST",
        headers: {
          Accept: "application/json",
          "Content-Type": "application/json",
          Authorization: `Bearer ${await this.deps.accessToken(force)}`,
        },
        body: JSON.stringify({ client_key: this.clientKey }),
      });
    let response = await send(false);
    if (response.status === 401) response = await send(true);
    let body: Record<string, unknown> = {};
    try {
      body = decodeOr(record, await response.json(), {});
    } catch {
      body = {};
    }
    if (!response.ok) {
      const code = firstText(body, "code", "error") || `HTTP_${response.status}`;
      throw new ChatAuthError(code, this.deps.messageFor(code));
    }
    const answer = decodeOr(tokenAnswer, body, { token: null, access_token: null, expires_in: DEFAULT_EXPIRES_IN_S });
    const token = answer.token ?? answer.access_token;
    if (!token) throw new ChatAuthError("no_token", this.deps.messageFor("no_token"));
    if (epoch === this.epoch) this.cached = { token, expiresAt: this.deps.clock.now() + answer.expires_in * 1000 };
    return token;
  }
}

/** Without a platform sign-in (chats-only mode) no chat can be opened yet. */
export class AccountTokenSource implements ChatTokenSource {
  readonly kind = "account";
  constructor(private readonly messageFor: (code: string) => string) {}
  token(): Promise<string> {
    return Promise.reject(new ChatAuthError("account_signin_unavailable", this.messageFor("account_signin_unavailable")));
  }
  clear(): void {}
}
