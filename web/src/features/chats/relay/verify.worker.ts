// Checks relay events away from the page: ids recomputed and signatures verified, batch by batch.
import { EventVerifier } from "../events/nostr";

const verifier = new EventVerifier();

self.onmessage = (message: MessageEvent<{ id: number; events: unknown[] }>) => {
  const { id, events } = message.data;
  self.postMessage({ id, results: events.map((e) => verifier.verify(e)) });
};
