// The decisions already announced, kept across restarts (not per organization).
import { persistedJson, type Persisted } from "../../lib/persisted";
import { listOf, v } from "../../lib/decode";

export const TRACKER_KEY = "seenDecisionEnvelopes";
export const TRACKER_CAPACITY = 1_000;

export class DecisionTracker {
  // Stryker disable next-line ArrayDeclaration: a list read when none is stored; an id in it that no decision has changes nothing
  constructor(private stored: Persisted<string[]> = persistedJson(TRACKER_KEY, listOf(v.string()), () => [])) {}

  /**
   * The items whose id was not seen yet. Their ids are recorded (the oldest beyond 1,000
   * dropped) and stored, whoever the items are for.
   */
  takeNew<T>(items: T[], idOf: (item: T) => string): T[] {
    const seen = this.stored.get();
    const known = new Set(seen);
    const fresh: T[] = [];
    for (const item of items) {
      const id = idOf(item);
      if (known.has(id)) continue;
      known.add(id);
      fresh.push(item);
    }
    // Stryker disable next-line ConditionalExpression,EqualityOperator: nothing new writes the same list again
    if (fresh.length > 0) this.stored.set([...seen, ...fresh.map(idOf)].slice(-TRACKER_CAPACITY));
    return fresh;
  }
}
