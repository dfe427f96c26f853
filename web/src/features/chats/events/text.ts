// Text limits counted the way a person counts characters (code points), and in UTF-8 bytes
// where the relay counts bytes.
const encoder = new TextEncoder();

export const utf8Length = (text: string) => encoder.encode(text).length;

/** The first `max` code points; never splits a surrogate pair. */
export function cutCodePoints(text: string, max: number): string {
  if (text.length <= max) return text;
  let out = "";
  let n = 0;
  for (const ch of text) {
    if (n++ === max) break;
    out += ch;
  }
  return out;
}

export const codePointLength = (text: string) => {
  let n = 0;
  for (const _ of text) n++;
  return n;
};

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** A channel id: a UUID, lower-cased; null when the text is not one. */
export function channelUuid(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const lower = value.toLowerCase();
  return UUID.test(lower) ? lower : null;
}
