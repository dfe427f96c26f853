// What a person reads when a call to the platform failed: what failed is the caller's sentence,
// what the person can do is one of three shared ones, chosen by the kind of the failure. The
// platform's own text (an HTTP status, a workflow's message, a fetch error) goes to the console
// for diagnosis and never on screen.
import { t, type MessageKey, type T } from "../i18n/i18n";
import { errorText } from "../native";
import { failureKind, isPlatformFailure, type FailureKind } from "./errors";

/** The key of the sentence that says what the person can do about a failure of this kind. */
export const failureKey = (kind: FailureKind): MessageKey => `failure.${kind}`;

/**
 * What the person can do about a failure of this kind as a sentence of its own, for a place that
 * already says what failed in a sentence before it (the shared sentences are written to follow
 * a colon, so some start in lower case).
 */
export function failureSentence(tr: T, kind: FailureKind): string {
  return tr(failureKey(kind)).replace(/^\p{Ll}/u, (c) => c.toLocaleUpperCase());
}

/** Logs a platform failure's own text under `what` (what was being done) and gives its kind. */
export function noteFailure(what: string, error: unknown): FailureKind {
  console.warn(`${what} failed:`, errorText(error));
  return failureKind(error);
}

/**
 * The sentence for a failed platform call, in the current language, to follow what failed
 * ("Could not hide it: {reason}"): what the person can do, by the failure's kind.
 */
export function failureReason(what: string, error: unknown): string {
  return t(failureKey(noteFailure(what, error)));
}

/**
 * The text for a failure of work that mixes platform calls with other steps: for the platform's
 * failure, what the person can do (a sentence of its own, or to follow a colon); any other
 * failure is already a sentence for the person (ours, or the native side's) and stands as it is.
 */
export function failureText(what: string, error: unknown, place: "alone" | "afterColon" = "alone"): string {
  if (!isPlatformFailure(error)) return errorText(error);
  const kind = noteFailure(what, error);
  return place === "alone" ? failureSentence(t, kind) : t(failureKey(kind));
}
