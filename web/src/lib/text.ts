// Texts are cut by code points, so a cut never splits a surrogate pair (a lone half would make
// the text ill-formed, and the native side rightly refuses such JSON).

/** The number of code points in a text. */
export function codePointLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

/** The first `max` code points of a text (the whole text when it is shorter). */
export function cutText(text: string, max: number): string {
  // Stryker disable next-line EqualityOperator: a cut at 0 walks no further than the first character
  if (max <= 0) return "";
  // Most texts are short and need no walk.
  // Stryker disable next-line ConditionalExpression,EqualityOperator: the walk gives the same text
  if (text.length <= max) return text;
  let out = "";
  let n = 0;
  for (const ch of text) {
    if (n === max) break;
    out += ch;
    n++;
  }
  return out;
}

/**
 * A text of at most `max` code points: longer ones keep their first `max - 1` code points and
 * get "…" (so 160 gives the first 159 and "…"); `keep` overrides how many are kept.
 */
export function ellipsize(text: string, max: number, keep = max - 1): string {
  return codePointLength(text) > max ? `${cutText(text, keep)}…` : text;
}

/** Runs of white space made one blank, trimmed. */
export function collapseSpace(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}
