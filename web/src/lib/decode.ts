// Building blocks for decoding outside data (platform answers, relay events, agent messages)
// once, at the boundary, into typed values with defaults. Past the decoder nothing is cast.
import * as v from "valibot";

export { v };

/** Any schema whose output is T. */
export type Schema<T> = v.GenericSchema<unknown, T>;

/** A text; a number is taken as its decimal text; anything else reads as "". */
export const text = v.fallback(
  v.pipe(
    v.union([v.string(), v.number()]),
    v.transform((x) => String(x)),
  ),
  "",
);

/** A non-empty text or null. */
export const optText = v.fallback(
  v.pipe(
    v.union([v.string(), v.number(), v.null()]),
    v.transform((x) => (x === null || x === "" ? null : String(x))),
  ),
  null,
);

/** A boolean; anything else reads as false. */
export const flag = v.fallback(v.boolean(), false);

/** A finite number; anything else reads as `otherwise` (0). */
export const num = (otherwise = 0) => v.fallback(v.pipe(v.number(), v.finite()), otherwise);

/** A JSON object as a record; anything else reads as an empty one. */
export const record = v.fallback(v.record(v.string(), v.unknown()), (): Record<string, unknown> => ({}));

/** A list of items; an item that does not decode is dropped, and a non-list reads as empty. */
export function listOf<T>(item: Schema<T>): Schema<T[]> {
  return v.pipe(
    v.fallback(v.array(v.unknown()), () => []),
    v.transform((items) =>
      items.flatMap((i) => {
        const r = v.safeParse(item, i);
        return r.success ? [r.output] : [];
      }),
    ),
  );
}

/** Decodes a value; a value that does not fit gives `otherwise`. */
export function decodeOr<T>(schema: Schema<T>, value: unknown, otherwise: T): T {
  const r = v.safeParse(schema, value);
  return r.success ? r.output : otherwise;
}

/** Decodes a value; one that does not fit throws an error naming `what`. */
export function decode<T>(schema: Schema<T>, value: unknown, what: string): T {
  const r = v.safeParse(schema, value);
  if (r.success) return r.output;
  throw new Error(`unexpected ${what}: ${r.issues[0]?.message ?? "invalid"}`);
}

/** The first of the named fields that holds a text, else "". */
export function firstText(row: Record<string, unknown>, ...keys: string[]): string {
  for (const k of keys) {
    const x = row[k];
    if (typeof x === "string" && x) return x;
    if (typeof x === "number" && Number.isFinite(x)) return String(x);
  }
  return "";
}
