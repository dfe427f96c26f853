// Strings crossing the bridge are well-formed: the native side rightly refuses JSON with a lone
// surrogate, so every string of a command's arguments is mended before it is sent.

/** The text with every lone surrogate replaced by U+FFFD, so it is well-formed Unicode. */
export function toWellFormed(text: string): string {
  // Fast path: most texts hold no surrogate at all.
  // Stryker disable next-line ConditionalExpression: a fast path; the replacement leaves a text without surrogates as it is
  if (!/[\uD800-\uDFFF]/.test(text)) return text;
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");
}

/** A value with every string in it (keys too) made well-formed; other values pass unchanged. */
export function wellFormedDeep<T>(value: T): T {
  if (typeof value === "string") return toWellFormed(value) as T;
  if (Array.isArray(value)) return value.map(wellFormedDeep) as T;
  // Stryker disable next-line ConditionalExpression: no value of another kind has the plain object's prototype
  if (value && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[toWellFormed(k)] = wellFormedDeep(v);
    return out as T;
  }
  return value;
}
