// How long the page takes to check the events a relay sends when a chat opens: 5,000 signed
// chat messages, verified by our checker and by nostr-tools side by side, then the same events
// arriving as relay frames through the relay client (parse, check, deliver).
//   cd web && npx vite-node ../bench/chats/verify_events.ts [events] [rounds]
import { finalizeEvent, generateSecretKey, verifyEvent as peerVerify } from "nostr-tools/pure";
import { EventVerifier, verifyEvent, type NostrEvent } from "../../web/src/features/chats/events/nostr";
import { RelayClient } from "../../web/src/features/chats/relay/client";
import type { RelaySocket } from "../../web/src/features/chats/relay/socket";
import { ManualClock } from "../../web/src/lib/clock";

const count = Number(process.argv[2] ?? 5000);
const rounds = Number(process.argv[3] ?? 5);
const channel = "0b6f3c1e-8c1a-4d3e-9f00-5a7b2c9d1e42";

const authors = Array.from({ length: 20 }, () => generateSecretKey());
const events: NostrEvent[] = Array.from({ length: count }, (_, i) =>
  finalizeEvent({
    kind: 9, created_at: 1_700_000_000 + i, tags: [["h", channel], ...(i % 5 ? [] : [["e", "a".repeat(64), "", "reply"]])],
    content: `Message ${i}: ${"lorem ipsum dolor sit amet ".repeat(1 + (i % 6))}`,
  }, authors[i % authors.length]) as NostrEvent);
// Fresh copies each round: the peer library remembers on the object that it checked it.
const copies = () => events.map((e) => ({ id: e.id, pubkey: e.pubkey, created_at: e.created_at, kind: e.kind, tags: e.tags, content: e.content, sig: e.sig }));
const frames = events.map((e) => JSON.stringify(["EVENT", `c:${channel}`, e]));

function median(times: number[]): number {
  const s = [...times].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function measure(name: string, run: () => number): number {
  run(); // warm-up
  const times: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const start = performance.now();
    const ok = run();
    times.push(performance.now() - start);
    if (ok !== count) throw new Error(`${name}: ${ok} of ${count} verified`);
  }
  const ms = median(times);
  console.log(`${name.padEnd(44)} ${ms.toFixed(0).padStart(6)} ms   ${(count / (ms / 1000)).toFixed(0).padStart(7)} events/s`);
  return ms;
}

/** A relay client fed the frames directly, as the socket would, counting what it delivers. */
function throughClient(): number {
  let socket!: RelaySocket;
  const client = new RelayClient({
    relayUrl: "wss://relay.example", clock: new ManualClock(), onlineTarget: null, handshakeTimeoutMs: 0,
    signer: { publicKey: "f".repeat(64), sign: async () => { throw new Error("not in this benchmark"); } },
    socketFactory: () => (socket = { readyState: 1, send: () => {}, close: () => {}, onopen: null, onmessage: null, onclose: null, onerror: null }),
  });
  let delivered = 0;
  client.subscribeChannel(channel, () => delivered++);
  void client.connect();
  for (const data of frames) socket.onmessage?.({ data });
  client.close();
  return delivered;
}

console.log(`${count} chat events, median of ${rounds} rounds (Node ${process.version})`);
const peer = measure("nostr-tools verifyEvent", () => copies().filter((e) => peerVerify(e)).length);
const ours = measure("page verifyEvent", () => copies().filter((e) => verifyEvent(e)).length);
measure("relay client: frames parsed, checked, delivered", throughClient);
const verifier = new EventVerifier();
copies().forEach((e) => verifier.verify(e));
const again = measure("page checker, events seen before (reconnect)", () => copies().filter((e) => verifier.verify(e)).length);
console.log(`ratio page/peer ${(ours / peer).toFixed(2)}; replay/first ${(again / ours).toFixed(3)}`);
