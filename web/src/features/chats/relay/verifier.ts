// Event checks that keep the window responsive: a signature check costs a few milliseconds in
// the page, and a chat's history brings thousands. In the app the native side checks them, many
// per call, in a small fraction of that; in a browser they run in workers when the page can
// start them, else in short slices between the page's other work.
import { invoke, isDesktopApp } from "../../../native";
import type { Json } from "../../../native/contract";
import { toWellFormed } from "../../../native/wellFormed";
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

/** Events one native call checks at most, well below the native side's 500. */
const NATIVE_EVENTS = 250;
/** Text (UTF-16 units) one native call carries at most, well below the native side's 4 MiB. */
const NATIVE_TEXT = 1_000_000;

/** The hashed texts of an event: its content and tag items (whatever they are). */
function hashedTexts(e: unknown): unknown[] {
  if (!e || typeof e !== "object") return [];
  const { content, tags } = e as { content?: unknown; tags?: unknown };
  const texts: unknown[] = [content];
  if (Array.isArray(tags)) for (const tag of tags) if (Array.isArray(tag)) texts.push(...tag);
  return texts;
}

/**
 * Whether the event reaches the native side as the page holds it: a lone UTF-16 half is mended
 * on the way (the bridge carries well-formed text only), which would change the id there.
 */
function crossesIntact(e: unknown): boolean {
  return hashedTexts(e).every((t) => typeof t !== "string" || toWellFormed(t) === t);
}

const textLength = (e: unknown) => hashedTexts(e).reduce<number>((n, t) => n + (typeof t === "string" ? t.length : 0), 64);

/**
 * Checks in native calls of a bounded size, all under way at once. An event whose text the
 * bridge would change, and a call that fails, are checked on the page instead.
 */
export function nativeVerifier(check: (events: unknown[]) => Promise<boolean[]>, onPage: BatchVerifier = slicedVerifier()): BatchVerifier {
  return async (events) => {
    const calls: { events: unknown[]; at: number[] }[] = [];
    const here: { events: unknown[]; at: number[] } = { events: [], at: [] };
    let call: { events: unknown[]; at: number[] } | null = null;
    let text = 0;
    events.forEach((e, i) => {
      if (!crossesIntact(e)) {
        here.events.push(e);
        here.at.push(i);
        return;
      }
      const length = textLength(e);
      if (!call || call.events.length >= NATIVE_EVENTS || text + length > NATIVE_TEXT) {
        call = { events: [], at: [] };
        calls.push(call);
        text = 0;
      }
      call.events.push(e);
      call.at.push(i);
      text += length;
    });
    const results = new Array<boolean>(events.length).fill(false);
    const answer = async (part: { events: unknown[]; at: number[] }, native: boolean) => {
      let got: boolean[];
      try {
        got = native ? await check(part.events) : await onPage(part.events);
        if (!Array.isArray(got) || got.length !== part.events.length) throw new Error("unexpected answer");
      } catch {
        got = await onPage(part.events);
      }
      part.at.forEach((i, k) => (results[i] = got[k] === true));
    };
    await Promise.all([...calls.map((c) => answer(c, true)), ...(here.events.length ? [answer(here, false)] : [])]);
    return results;
  };
}

/** The page's verifier: the native side's in the app, else module workers next to this file, two of them. */
export function pageVerifier(): BatchVerifier {
  if (isDesktopApp()) return nativeVerifier((events) => invoke("plim_verify_events", { events: events as Json[] }));
  const canStart = typeof Worker !== "undefined";
  return workerVerifier(
    canStart ? () => new Worker(new URL("./verify.worker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike : null,
    2,
  );
}
