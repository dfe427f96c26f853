// Why an attachment was refused, and which of the chat's texts says so.
import { translate } from "../../../i18n/i18n";
import type { Locale } from "../../../i18n/locale";
export type MediaRejectReason = "too-many" | "media-type" | "too-large" | "rejected" | "upload-failed" | "unreadable" | "metadata";

export type MediaTextKey =
  | "chats.attachment.tooMany"
  | "chats.attachment.tooLarge"
  | "chats.attachment.mediaType"
  | "chats.attachment.rejected"
  | "chats.attachment.unreadable"
  | "chats.attachment.uploadFailed"
  | "chats.attachment.metadata";

const KEY_OF: Record<MediaRejectReason, MediaTextKey> = {
  "too-many": "chats.attachment.tooMany",
  "too-large": "chats.attachment.tooLarge",
  "media-type": "chats.attachment.mediaType",
  rejected: "chats.attachment.rejected",
  unreadable: "chats.attachment.unreadable",
  "upload-failed": "chats.attachment.uploadFailed",
  metadata: "chats.attachment.metadata",
};

/** A refused attachment; the message is the code ("attachment_too_large: 30 > 25"), the key its text. */
export class MediaRejectedError extends Error {
  readonly key: MediaTextKey;
  constructor(
    message: string,
    readonly reason: MediaRejectReason,
  ) {
    super(message);
    this.name = "MediaRejectedError";
    this.key = KEY_OF[reason];
  }
}

export type ChatLocale = Locale;

/**
 * The text shown for a failed attachment: a refusal's own text, "upload failed" for anything
 * else, nothing for an upload the person cancelled.
 */
export function mediaErrorText(
  error: unknown,
  limits: { maxBytes: number; maxPerMessage: number },
  locale: ChatLocale = "en",
): string | null {
  if (error instanceof DOMException && error.name === "AbortError") return null;
  const key = error instanceof MediaRejectedError ? error.key : "chats.attachment.uploadFailed";
  const params: Record<string, string> = {
    count: String(limits.maxPerMessage),
    max: `${Math.round(limits.maxBytes / 1_048_576)} MB`,
  };
  return translate(locale, key, params);
}
