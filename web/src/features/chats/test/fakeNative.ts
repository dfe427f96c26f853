// The native chat commands for tests: a member's keys stand in for the native session, and
// each open can be held until the test lets it go. Like the native table, each open takes a
// serial when it starts, stores its session unless a later-started open already did, and a
// close that names a serial ends only that session; a connection opened here signs only while
// its session is open (one never opened signs as the member, for the signer's own tests).
import type { NostrEvent, PlimOpened, UnsignedEvent } from "../../../native/contract";
import type { NativeChats } from "../session/connection";
import { makeMember, type TestMember } from "./members";

export interface HeldOpen {
  connection: string;
  release(answer?: Partial<PlimOpened>): void;
  fail(text: string): void;
}

export class FakeNativeChats implements NativeChats {
  readonly member: TestMember;
  readonly calls: { command: string; connection: string; args?: unknown }[] = [];
  readonly held: HeldOpen[] = [];
  /** Hold every open until released. */
  hold = false;
  /** What the relay address in the open answer is. */
  relayUrl = "wss://relay.test";
  stateData: Record<string, unknown> = {};
  /** Changes a signed answer (a native side gone wrong). */
  tamper: ((e: NostrEvent) => NostrEvent | string) | null = null;
  failOpen: string | null = null;
  /** The serial of each connection's stored session; null once closed. */
  readonly sessions = new Map<string, number | null>();
  private serial = 0;

  constructor(member?: TestMember) {
    this.member = member ?? makeMember();
  }

  count(command: string, connection?: string): number {
    return this.calls.filter((c) => c.command === command && (connection === undefined || c.connection === connection)).length;
  }

  open(args: { connection: string; clientKey: string; token: string; displayName: null }): Promise<PlimOpened> {
    this.calls.push({ command: "open", connection: args.connection, args });
    const session = ++this.serial;
    const answer = (): PlimOpened => {
      const stored = this.sessions.get(args.connection);
      if (stored != null && stored > session) throw "chat_open_superseded";
      this.sessions.set(args.connection, session);
      return {
        public_key: this.member.publicKey,
        bootstrap: { enabled: true, relay_url: this.relayUrl },
        state_data: { public_key: this.member.publicKey, ...this.stateData },
        session,
      };
    };
    if (this.failOpen) return Promise.reject(this.failOpen);
    if (!this.hold) return Promise.resolve().then(answer);
    return new Promise((resolve, reject) => {
      this.held.push({
        connection: args.connection,
        release: (over) => {
          try {
            resolve({ ...answer(), ...over });
          } catch (error) {
            reject(error);
          }
        },
        fail: (text) => reject(text),
      });
    });
  }

  close(connection: string, session: number | null): Promise<unknown> {
    this.calls.push({ command: "close", connection, args: { session } });
    if (this.sessions.has(connection) && (session == null || this.sessions.get(connection) === session)) {
      this.sessions.set(connection, null);
    }
    return Promise.resolve(null);
  }

  /** Whether a connection this fake opened has its session open (true for one never opened). */
  connected(connection: string): boolean {
    return this.sessions.get(connection) !== null;
  }

  async sign(connection: string, event: UnsignedEvent): Promise<NostrEvent | string> {
    this.calls.push({ command: "sign", connection, args: event });
    if (!this.connected(connection)) throw "chat_not_connected";
    const signed = this.member.sign({ kind: event.kind, content: event.content, tags: event.tags, created_at: event.created_at ?? 0 });
    return this.tamper ? this.tamper(signed) : signed;
  }

  encryptSelf(connection: string, plaintext: string): Promise<string> {
    this.calls.push({ command: "encrypt", connection });
    if (!this.connected(connection)) return Promise.reject("chat_not_connected");
    return this.member.signer.encryptToSelf!(plaintext);
  }

  decryptSelf(connection: string, payload: string): Promise<string> {
    this.calls.push({ command: "decrypt", connection });
    if (!this.connected(connection)) return Promise.reject("chat_not_connected");
    return this.member.signer.decryptFromSelf!(payload);
  }
}
