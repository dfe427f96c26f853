// Chat members for tests: keys, a signer of the relay client's shape and self-encryption, all
// made with an independent library so the page's own code is checked against another's.
import { finalizeEvent, generateSecretKey, getPublicKey, type EventTemplate as ToolsTemplate } from "nostr-tools/pure";
import * as nip44 from "nostr-tools/nip44";
import type { EventTemplate, NostrEvent, Signer } from "../events/nostr";

export interface TestMember {
  secretKey: Uint8Array;
  publicKey: string;
  /** Signs like a peer client would: the event is complete and verifiable. */
  sign(template: EventTemplate & { created_at: number }): NostrEvent;
  signer: Signer;
}

export function makeMember(options: { canEncrypt?: boolean; failSigning?: boolean } = {}): TestMember {
  const secretKey = generateSecretKey();
  const publicKey = getPublicKey(secretKey);
  const conversationKey = nip44.v2.utils.getConversationKey(secretKey, publicKey);
  const sign = (t: EventTemplate & { created_at: number }): NostrEvent =>
    finalizeEvent(
      { kind: t.kind, content: t.content ?? "", tags: t.tags ?? [], created_at: t.created_at } as ToolsTemplate,
      secretKey,
    ) as NostrEvent;
  const signer: Signer = {
    publicKey,
    sign: async (t) => {
      if (options.failSigning) throw new Error("chat_not_connected");
      return sign(t);
    },
    ...(options.canEncrypt !== false && {
      encryptToSelf: async (text: string) => nip44.v2.encrypt(text, conversationKey),
      decryptFromSelf: async (payload: string) => nip44.v2.decrypt(payload, conversationKey),
    }),
  };
  return { secretKey, publicKey, sign, signer };
}
