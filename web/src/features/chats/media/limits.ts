// What a chat accepts as attachments, from the "media" object of its theme document.
export interface MediaLimits {
  maxBytes: number;
  acceptedTypes: string[];
  maxPerMessage: number;
}

export const DEFAULT_MEDIA_LIMITS: MediaLimits = {
  maxBytes: 26_214_400,
  acceptedTypes: ["image/*", "application/pdf", "text/plain"],
  maxPerMessage: 4,
};

const HARD_MAX_BYTES = 536_870_912;
const HARD_MAX_PER_MESSAGE = 20;
const MEDIA_TYPE = /^[A-Za-z0-9_.+-]+\/([A-Za-z0-9_.+-]+|\*)$/;

const positive = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

export function readMediaLimits(media: unknown): MediaLimits {
  const m = (media && typeof media === "object" ? media : {}) as Record<string, unknown>;
  const bytes = m.max_bytes ?? m.maxBytes;
  const types = m.allowed_types ?? m.acceptedTypes;
  const perMessage = m.max_per_message ?? m.maxPerMessage;
  const accepted = Array.isArray(types)
    ? types
        .filter((t): t is string => typeof t === "string")
        .map((t) => t.trim())
        .filter((t) => t === "*" || MEDIA_TYPE.test(t))
    : [];
  // A limit that cuts to zero is no limit to keep: the default stays.
  const maxBytes = positive(bytes) ? Math.min(Math.trunc(bytes), HARD_MAX_BYTES) : 0;
  const maxPerMessage = positive(perMessage) ? Math.min(Math.trunc(perMessage), HARD_MAX_PER_MESSAGE) : 0;
  return {
    maxBytes: maxBytes || DEFAULT_MEDIA_LIMITS.maxBytes,
    acceptedTypes: accepted.length ? accepted : [...DEFAULT_MEDIA_LIMITS.acceptedTypes],
    maxPerMessage: maxPerMessage || DEFAULT_MEDIA_LIMITS.maxPerMessage,
  };
}

export function isTypeAccepted(type: string, accepted: readonly string[]): boolean {
  if (accepted.length === 0) return true;
  const t = type.trim().toLowerCase();
  return accepted.some((raw) => {
    const entry = raw.trim().toLowerCase();
    if (entry === "" || entry === "*" || entry === "*/*") return true;
    if (entry.endsWith("/*")) return t.startsWith(entry.slice(0, -1));
    return entry === t;
  });
}
