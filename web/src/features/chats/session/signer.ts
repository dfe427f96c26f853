// The member's signer in the desktop app: the keys stay in the native side, which signs and
// encrypts for one connection; every signature it returns is checked here before it is used.
import { schnorr } from "@noble/curves/secp256k1.js";
import { hexToBytes } from "@noble/hashes/utils.js";
import { eventId, isHex64, type EventTemplate, type NostrEvent, type Signer } from "../events/nostr";
import type { UnsignedEvent } from "../../../native/contract";

export interface NativeChatCommands {
  sign(connection: string, event: UnsignedEvent): Promise<NostrEvent | string>;
  encryptSelf(connection: string, plaintext: string): Promise<string>;
  decryptSelf(connection: string, payload: string): Promise<string>;
}

export class SignerError extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = "SignerError";
  }
}

/** The connection's signer; fails with "public_key_invalid" for a key that is not 64 hex. */
export function nativeSigner(connection: string, publicKey: string, native: NativeChatCommands): Signer {
  const pubkey = publicKey.trim().toLowerCase();
  if (!isHex64(pubkey)) throw new SignerError("public_key_invalid");
  return {
    publicKey: pubkey,
    async sign(template: Required<EventTemplate>): Promise<NostrEvent> {
      const unsigned = {
        kind: template.kind,
        content: template.content,
        tags: template.tags.map((tag) => tag.map((item) => String(item))),
        created_at: template.created_at,
      };
      const id = eventId({ pubkey, ...unsigned });
      const answer: unknown = await native.sign(connection, unsigned);
      // Whatever the native side answered is checked, its shape included.
      const signed = typeof answer === "object" && answer !== null ? (answer as Partial<Record<keyof NostrEvent, unknown>>) : null;
      const text = typeof answer === "string" ? answer : signed?.sig;
      if (typeof text !== "string") throw new SignerError("remote_signature_invalid");
      if (signed && (signed.id !== id || signed.pubkey !== pubkey)) throw new SignerError("remote_signature_invalid");
      const sig = text.trim().toLowerCase();
      let valid = false;
      try {
        valid = /^[0-9a-f]{128}$/.test(sig) && schnorr.verify(hexToBytes(sig), hexToBytes(id), hexToBytes(pubkey));
      } catch {
        valid = false;
      }
      if (!valid) throw new SignerError("remote_signature_invalid");
      return { id, pubkey, created_at: unsigned.created_at, kind: unsigned.kind, tags: unsigned.tags, content: unsigned.content, sig };
    },
    encryptToSelf: (plaintext) => native.encryptSelf(connection, plaintext),
    decryptFromSelf: (payload) => native.decryptSelf(connection, payload),
  };
}
