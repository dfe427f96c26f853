// The native chat commands for tests: a member's keys stand in for the native session, and
// each open can be held until the test lets it go.
import type { PlimOpened, SignedEvent, UnsignedEvent } from "../../../native/contract";
import type { NativeChats } from "../session/connection";
import { makeMember, type TestMember } from "./members";

export interface HeldOpen { connection: string; release(answer?: Partial<PlimOpened>): void; fail(text: string): void }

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
  tamper: ((e: SignedEvent) => SignedEvent | string) | null = null;
  failOpen: string | null = null;

  constructor(member?: TestMember) {
    this.member = member ?? makeMember();
  }

  count(command: string, connection?: string): number {
    return this.calls.filter((c) => c.command === command && (connection === undefined || c.connection === connection)).length;
  }

  open(args: { connection: string; clientKey: string; token: string; displayName: null }): Promise<PlimOpened> {
    this.calls.push({ command: "open", connection: args.connection, args });
    const answer = (): PlimOpened => ({
      public_key: this.member.publicKey,
      bootstrap: { enabled: true, relay_url: this.relayUrl },
      state_data: { public_key: this.member.publicKey, ...this.stateData },
    });
    if (this.failOpen) return Promise.reject(this.failOpen);
    if (!this.hold) return Promise.resolve(answer());
    return new Promise((resolve, reject) => {
      this.held.push({
        connection: args.connection,
        release: (over) => resolve({ ...answer(), ...over }),
        fail: (text) => reject(text),
      });
    });
  }

  close(connection: string): Promise<unknown> {
    this.calls.push({ command: "close", connection });
    return Promise.resolve(null);
  }

  async sign(connection: string, event: UnsignedEvent): Promise<SignedEvent | string> {
    this.calls.push({ command: "sign", connection, args: event });
    const signed = this.member.sign({ kind: event.kind, content: event.content, tags: event.tags, created_at: event.created_at ?? 0 });
    return this.tamper ? this.tamper(signed) : signed;
  }

  encryptSelf(connection: string, plaintext: string): Promise<string> {
    this.calls.push({ command: "encrypt", connection });
    return this.member.signer.encryptToSelf!(plaintext);
  }

  decryptSelf(connection: string, payload: string): Promise<string> {
    this.calls.push({ command: "decrypt", connection });
    return this.member.signer.decryptFromSelf!(payload);
  }
}
