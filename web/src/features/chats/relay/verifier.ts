// Event checks that keep the window responsive: a signature check costs about a millisecond in
// the page, and a chat's history brings thousands. Checks run in workers when the page can
// start them, else in short slices between the page's other work.
import { EventVerifier } from "../events/nostr";
import type { BatchVerifier } from "./client";

interface WorkerLike {
  postMessage(message: unknown): void;
  onmessage: ((message: MessageEvent) => void) | null;
  onerror: ((event: unknown) => void) | null;
  terminate(): void;
}

/** How long one slice of checks on the page may take before it lets other work run. */
const SLICE_MS = 8;

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Checks on the page itself, a slice at a time. */
export function slicedVerifier(verifier = new EventVerifier(), now: () => number = () => performance.now()): BatchVerifier {
  return async (events) => {
    const results: boolean[] = [];
    let sliceStart = now();
    for (const e of events) {
      if (now() - sliceStart > SLICE_MS) {
        await yieldToPage();
        sliceStart = now();
      }
      results.push(verifier.verify(e));
    }
    return results;
  };
}

/**
 * Checks in `size` workers; an event goes to the worker its id names, so one a worker has
 * checked before (the relay sends it again after a reconnection) is found in that worker's
 * cache. Without workers (or when one fails) the checks run in slices on the page.
 */
export function workerVerifier(makeWorker: (() => WorkerLike) | null, size: number): BatchVerifier {
  const fallback = slicedVerifier();
  let workers: WorkerLike[] | null = null;
  let broken = makeWorker === null;
  let sequence = 0;
  const waiting = new Map<number, { resolve: (r: boolean[]) => void; reject: (e: unknown) => void }>();

  const start = (): WorkerLike[] | null => {
    if (broken) return null;
    if (workers) return workers;
    try {
      workers = Array.from({ length: Math.max(1, size) }, () => {
        const w = makeWorker!();
        w.onmessage = (m: MessageEvent<{ id: number; results: boolean[] }>) => {
          const wait = waiting.get(m.data.id);
          waiting.delete(m.data.id);
          wait?.resolve(m.data.results);
        };
        w.onerror = (event) => {
          broken = true;
          for (const wait of waiting.values()) wait.reject(event);
          waiting.clear();
          for (const each of workers ?? []) each.terminate();
          workers = null;
        };
        return w;
      });
      return workers;
    } catch {
      broken = true;
      return null;
    }
  };

  const ask = (worker: WorkerLike, events: unknown[]) =>
    new Promise<boolean[]>((resolve, reject) => {
      const id = ++sequence;
      waiting.set(id, { resolve, reject });
      worker.postMessage({ id, events });
    });

  return async (events) => {
    const pool = start();
    if (!pool) return fallback(events);
    const parts = pool.map(() => ({ events: [] as unknown[], at: [] as number[] }));
    events.forEach((e, i) => {
      const id = (e as { id?: unknown } | null)?.id;
      const n = typeof id === "string" ? parseInt(id.slice(0, 2), 16) || 0 : 0;
      const part = parts[n % parts.length];
      part.events.push(e);
      part.at.push(i);
    });
    try {
      const answers = await Promise.all(parts.map((p, w) => (p.events.length ? ask(pool[w], p.events) : Promise.resolve([]))));
      const results = new Array<boolean>(events.length).fill(false);
      answers.forEach((answer, w) => parts[w].at.forEach((i, k) => (results[i] = answer[k] === true)));
      return results;
    } catch {
      return fallback(events);
    }
  };
}

/** The page's verifier: module workers next to this file, two of them. */
export function pageVerifier(): BatchVerifier {
  const canStart = typeof Worker !== "undefined";
  return workerVerifier(
    canStart ? () => new Worker(new URL("./verify.worker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike : null,
    2,
  );
}
