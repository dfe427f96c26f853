// The person's answers to AI tools that ask to be allowed: one dialog at a time, asks of one
// tool sharing one answer, a denial remembered for two minutes, silence after four minutes a
// denial.
import type { Clock, TimerId } from "../../lib/clock";
import { Store } from "../../lib/store";

export type AskAnswer = "allowed" | "denied";

export interface AskRequest {
  id: number;
  key: string;
  client: string;
  program: string | null;
  email: string;
  orgUuid: string;
  orgName: string;
}

export const ASK_TIMEOUT_MS = 240_000;
export const DENIAL_MEMORY_MS = 120_000;

interface Pending {
  request: AskRequest;
  answer: Promise<AskAnswer>;
  settle: (a: AskAnswer) => void;
  timer: TimerId;
}

export class AskQueue extends Store<{ queue: AskRequest[] }> {
  private nextId = 1;
  private pending = new Map<string, Pending>();
  private deniedAt = new Map<string, number>();

  constructor(private clock: Clock) {
    super({ queue: [] });
  }

  /**
   * Asks the person about a tool. `onQueued` runs only when a new request joins the queue (not
   * for a remembered denial, nor for an ask that joins one already waiting).
   */
  ask(request: Omit<AskRequest, "id">, onQueued: () => void = () => {}): Promise<AskAnswer> {
    const denied = this.deniedAt.get(request.key);
    if (denied !== undefined && this.clock.now() - denied < DENIAL_MEMORY_MS) return Promise.resolve("denied");
    const waiting = this.pending.get(request.key);
    if (waiting) return waiting.answer;
    const full: AskRequest = { ...request, id: this.nextId++ };
    let settle!: (a: AskAnswer) => void;
    const answer = new Promise<AskAnswer>((resolve) => (settle = resolve));
    const timer = this.clock.setTimeout(() => this.answer(full.id, "denied"), ASK_TIMEOUT_MS);
    this.pending.set(full.key, { request: full, answer, settle, timer });
    this.set({ queue: [...this.get().queue, full] });
    onQueued();
    return answer;
  }

  /** The person's answer to a request; an answer to a request no longer waiting does nothing. */
  answer(id: number, answer: AskAnswer): void {
    const entry = [...this.pending.values()].find((p) => p.request.id === id);
    if (!entry) return;
    this.pending.delete(entry.request.key);
    this.clock.clearTimeout(entry.timer);
    if (answer === "allowed") this.deniedAt.delete(entry.request.key);
    else this.deniedAt.set(entry.request.key, this.clock.now());
    this.set({ queue: this.get().queue.filter((r) => r.id !== id) });
    entry.settle(answer);
  }

  /** Signing out: every waiting request is denied. */
  denyAll(): void {
    for (const p of [...this.pending.values()]) this.answer(p.request.id, "denied");
  }

  /** A revoked grant: the tools denied lately may ask again. */
  forgetDenials(): void {
    this.deniedAt.clear();
  }
}
