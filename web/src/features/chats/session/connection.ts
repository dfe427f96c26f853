// One app chat in use: its open (through the native side, which keeps the member's keys), its
// relay client once ready, and what it reports to the badge. A generation number, raised at
// every open and close, makes an open that finishes late harmless. Every native close names
// the session its own open answered: the same chat may meanwhile have been opened again, by
// this object or by a new one, and a late close must never end that session.
import type { Clock } from "../../../lib/clock";
import type { PlimOpened } from "../../../native/contract";
import { errorText } from "../../../native";
import type { Fetch } from "../../../session/platform";
import type { RelayClient, RelayClientOptions } from "../relay/client";
import type { SocketFactory } from "../relay/socket";
import type { AppChat } from "./chatList";
import { MemberWorkflows } from "./memberClient";
import { readOpened, type OpenedChat } from "./opened";
import type { NativeChatCommands } from "./signer";
import { ChatAuthError, type ChatTokenSource } from "./tokens";

export type ConnectionStatus =
  | { kind: "idle" }
  | { kind: "connecting" }
  | { kind: "ready"; opened: OpenedChat; relay: RelayClient; client: MemberWorkflows }
  | { kind: "error"; code: string; message: string };

export interface ChatActivity {
  unread: number;
  attention: number;
}

export interface NativeChats extends NativeChatCommands {
  open(args: { connection: string; clientKey: string; token: string; displayName: null }): Promise<PlimOpened>;
  /** Ends the native session `session` of the connection (null: whichever is open). */
  close(connection: string, session: number | null): Promise<unknown>;
}

export interface ConnectionDeps {
  native: NativeChats;
  socketFactory: SocketFactory;
  fetch: Fetch;
  clock: Clock;
  workflowApi: () => string;
  /** The message shown for a failed open (the chat screen's table). */
  openFailure: (code: string, text: string) => string;
  /** Further relay client options (tests give their clock). */
  relayOptions?: Partial<RelayClientOptions>;
  /**
   * Work to finish while the member is still signed in, before a ready chat closes (the read
   * marker not yet written); it is given at most `CLOSE_GRACE_MS`.
   */
  beforeClose?: (id: string) => Promise<unknown> | undefined;
}

export const CLOSE_GRACE_MS = 3_000;

/** Why an open failed, as a code: a sign-in code, else the failure's text without "Error: ". */
export function failureCode(error: unknown): string {
  if (error instanceof ChatAuthError) return error.code;
  return errorText(error).replace(/^Error: /, "");
}

export class AppChatConnection {
  status: ConnectionStatus = { kind: "idle" };
  activity: ChatActivity = { unread: 0, attention: 0 };
  generation = 0;
  /** The native session this object opened and has not closed yet. */
  private session: number | null = null;

  constructor(
    public app: AppChat,
    readonly tokens: ChatTokenSource,
    private readonly deps: ConnectionDeps,
    private readonly changed: () => void,
  ) {}

  get id(): string {
    return this.app.id;
  }

  async open(): Promise<void> {
    if (this.status.kind === "ready" || this.status.kind === "connecting") return;
    const generation = ++this.generation;
    this.setStatus({ kind: "connecting" });
    const { native } = this.deps;
    let session: number | null = null;
    // A session the page will not use is not left open on the native side.
    const letGo = () => {
      if (session !== null) void native.close(this.id, session).catch(() => {});
    };
    try {
      const token = await this.tokens.token();
      // Closed while the token came: nothing was opened natively yet.
      if (generation !== this.generation) return;
      const answer = await native.open({ connection: this.id, clientKey: this.app.clientKey, token, displayName: null });
      session = typeof answer.session === "number" ? answer.session : null;
      if (generation !== this.generation) {
        letGo();
        return;
      }
      const opened = readOpened(answer);
      // The member signs in to this relay and sends it every message: only over TLS.
      if (!/^wss:\/\//i.test(opened.relayUrl)) throw new Error("relay_url_insecure");
      // The relay code (and its cryptography) loads with the first chat that opens.
      const [{ RelayClient }, { nativeSigner }] = await Promise.all([import("../relay/client"), import("./signer")]);
      if (generation !== this.generation) {
        letGo();
        return;
      }
      const signer = nativeSigner(this.id, opened.publicKey, native);
      const relay = new RelayClient({
        ...this.deps.relayOptions,
        relayUrl: opened.relayUrl,
        signer,
        socketFactory: this.deps.socketFactory,
      });
      const client = new MemberWorkflows(this.deps.fetch, this.tokens, this.deps.workflowApi);
      this.session = session;
      this.setStatus({ kind: "ready", opened, relay, client });
    } catch (error) {
      letGo();
      if (generation !== this.generation) return;
      const code = failureCode(error);
      // A sign-in failure carries its own message; anything else is matched on its text.
      const message = error instanceof ChatAuthError ? error.message : this.deps.openFailure(code, errorText(error));
      this.setStatus({ kind: "error", code, message });
    }
  }

  close(): void {
    ++this.generation;
    const relay = this.status.kind === "ready" ? this.status.relay : null;
    // An open still under way closes its own session when it comes back.
    const session = this.session;
    this.session = null;
    this.activity = { unread: 0, attention: 0 };
    this.setStatus({ kind: "idle" });
    const finish = () => {
      relay?.close();
      if (session !== null) void this.deps.native.close(this.id, session).catch(() => {});
    };
    const pending = relay ? this.deps.beforeClose?.(this.id) : undefined;
    if (!pending) {
      finish();
      return;
    }
    let timer: unknown;
    const grace = new Promise<void>((resolve) => (timer = this.deps.clock.setTimeout(resolve, CLOSE_GRACE_MS)));
    void Promise.race([pending.catch(() => {}), grace]).then(() => {
      this.deps.clock.clearTimeout(timer);
      finish();
    });
  }

  signOut(): void {
    this.close();
    this.tokens.clear();
  }

  reportActivity(activity: ChatActivity): void {
    if (activity.unread === this.activity.unread && activity.attention === this.activity.attention) return;
    this.activity = { ...activity };
    this.changed();
  }

  private setStatus(status: ConnectionStatus): void {
    this.status = status;
    this.changed();
  }
}
