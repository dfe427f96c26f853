// Text limits in UTF-8 bytes where the relay counts bytes (code points: lib/text), and channel ids.
const encoder = new TextEncoder();

export const utf8Length = (text: string) => encoder.encode(text).length;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** A channel id: a UUID, lower-cased; null when the text is not one. */
export function channelUuid(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const lower = value.toLowerCase();
  return UUID.test(lower) ? lower : null;
}
