// What a tool may read of a workflow run's output: secrets replaced by "[redacted]", long
// texts and lists shortened, deep structures summarised. The same secret rules keep other
// entries' keys out of the configuration diff shown before connecting a tool.
import { codePointLength, cutText } from "../../lib/text";

export const REDACTED = "[redacted]";

const SECRET_KEY = /token|secret|passw|api[_-]?key|private[_\-. ]?key|credential|authorization|cookie|bearer|signature|session[_\-. ]?key/i;

/** A key whose value (and everything beneath it) is a secret. */
export const namesSecret = (key: string) => SECRET_KEY.test(key);

const CREDENTIAL_FORMS: RegExp[] = [
  /^bearer\s+\S+/i,
  // A signed web token: three base64url parts, the header being a JSON object.
  /^eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+$/,
  // Model and payment providers' API keys.
  /^sk-[A-Za-z0-9_-]{16,}$/,
  /^(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{16,}$/,
  /^AIza[0-9A-Za-z_-]{30,}$/,
  // Source hosts' personal and app tokens.
  /^gh[pousr]_[A-Za-z0-9]{30,}$/,
  /^github_pat_[A-Za-z0-9_]{30,}$/,
  /^glpat-[A-Za-z0-9_-]{20,}$/,
  // Chat workspace tokens.
  /^xox[abposre]-[A-Za-z0-9-]{10,}$/,
  // Cloud access key ids.
  /^(?:AKIA|ASIA)[A-Z0-9]{16}$/,
  /^-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----/,
];

/** A text that, trimmed, has the form of a credential. */
export function looksLikeCredential(text: string): boolean {
  const t = text.trim();
  return t.length >= 8 && CREDENTIAL_FORMS.some((form) => form.test(t));
}

/** The value with every secret text replaced; numbers, booleans and null stay. */
export function redact(value: unknown, underSecret = false): unknown {
  if (typeof value === "string") return underSecret || looksLikeCredential(value) ? REDACTED : value;
  if (Array.isArray(value)) return value.map((item) => redact(item, underSecret));
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = redact(v, underSecret || namesSecret(k));
    return out;
  }
  return value;
}

export const TEXT_KEEP = 500;
export const LIST_KEEP = 25;
export const DEEPEST = 4;

/** The value made small enough to read: long texts and lists cut, structures past depth 4 summarised. */
export function shorten(value: unknown, depth = 0): unknown {
  if (typeof value === "string") {
    const n = codePointLength(value);
    return n > TEXT_KEEP ? `${cutText(value, TEXT_KEEP)}… (${n - TEXT_KEEP} more characters)` : value;
  }
  if (Array.isArray(value)) {
    if (depth > DEEPEST) return `[${value.length} items]`;
    const kept = value.slice(0, LIST_KEEP).map((item) => shorten(item, depth + 1));
    return value.length > LIST_KEEP ? [...kept, `… ${value.length - LIST_KEEP} more`] : kept;
  }
  if (value && typeof value === "object") {
    if (depth > DEEPEST) return "{…}";
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = shorten(v, depth + 1);
    return out;
  }
  return value;
}

// In a line of JSON or TOML: a key (quoted or bare) and a quoted value; and any quoted text.
const QUOTED = String.raw`"(?:[^"\\]|\\.)*"|'[^']*'`;
const PAIR = new RegExp(String.raw`(${QUOTED}|[A-Za-z0-9_.-]+)(\s*[:=]\s*)(${QUOTED})`, "g");
const QUOTED_ONLY = new RegExp(QUOTED, "g");

const unquote = (quoted: string) => quoted.slice(1, -1);
const requote = (quoted: string) => `${quoted[0]}${REDACTED}${quoted[0]}`;

/**
 * One line of a configuration file with its secrets replaced: a quoted value under a key that
 * names a secret, and any quoted text that looks like a credential.
 */
export function redactConfigLine(line: string): string {
  const paired = line.replace(PAIR, (whole, key: string, between: string, value: string) => {
    const name = /^["']/.test(key) ? unquote(key) : key;
    return namesSecret(name) || looksLikeCredential(unquote(value)) ? `${key}${between}${requote(value)}` : whole;
  });
  return paired.replace(QUOTED_ONLY, (quoted) => (looksLikeCredential(unquote(quoted)) ? requote(quoted) : quoted));
}
