// Why an attachment was refused, and the text the chat shows for it in each of its languages.
export type MediaRejectReason =
  | "too-many" | "media-type" | "too-large" | "rejected" | "upload-failed" | "unreadable" | "metadata";

export type MediaTextKey =
  | "chats.attachment.tooMany" | "chats.attachment.tooLarge" | "chats.attachment.mediaType" | "chats.attachment.rejected"
  | "chats.attachment.unreadable" | "chats.attachment.uploadFailed" | "chats.attachment.metadata";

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
  constructor(message: string, readonly reason: MediaRejectReason) {
    super(message);
    this.name = "MediaRejectedError";
    this.key = KEY_OF[reason];
  }
}

export type ChatLocale = "en" | "pt-BR" | "es";

export const MEDIA_TEXTS: Record<ChatLocale, Record<MediaTextKey, string>> = {
  en: {
    "chats.attachment.tooMany": "At most {count} attachments per message.",
    "chats.attachment.tooLarge": "File is too large (limit {max}).",
    "chats.attachment.mediaType": "That file type is not accepted.",
    "chats.attachment.rejected": "We couldn't send this file. Try another file or take a new photo.",
    "chats.attachment.unreadable": "The file could not be read.",
    "chats.attachment.uploadFailed": "The file could not be uploaded.",
    "chats.attachment.metadata":
      "This image's details (such as where it was taken) couldn't be removed, so it wasn't sent.",
  },
  "pt-BR": {
    "chats.attachment.tooMany": "No máximo {count} anexos por mensagem.",
    "chats.attachment.tooLarge": "O arquivo é grande demais (limite {max}).",
    "chats.attachment.mediaType": "Esse tipo de arquivo não é aceito.",
    "chats.attachment.rejected": "Não conseguimos enviar este arquivo. Tente outro arquivo ou tire uma nova foto.",
    "chats.attachment.unreadable": "Não foi possível ler o arquivo.",
    "chats.attachment.uploadFailed": "Não foi possível enviar o arquivo.",
    "chats.attachment.metadata":
      "Não foi possível remover os detalhes desta imagem (como o lugar onde foi tirada), então ela não foi enviada.",
  },
  es: {
    "chats.attachment.tooMany": "Como máximo {count} archivos adjuntos por mensaje.",
    "chats.attachment.tooLarge": "El archivo es demasiado grande (límite {max}).",
    "chats.attachment.mediaType": "Ese tipo de archivo no se acepta.",
    "chats.attachment.rejected": "No pudimos enviar este archivo. Prueba con otro archivo o toma una foto nueva.",
    "chats.attachment.unreadable": "No se pudo leer el archivo.",
    "chats.attachment.uploadFailed": "No se pudo subir el archivo.",
    "chats.attachment.metadata":
      "No se pudieron quitar los detalles de esta imagen (como dónde se tomó), así que no se envió.",
  },
};

/**
 * The text shown for a failed attachment: a refusal's own text, "upload failed" for anything
 * else, nothing for an upload the person cancelled.
 */
export function mediaErrorText(
  error: unknown, limits: { maxBytes: number; maxPerMessage: number }, locale: ChatLocale = "en",
): string | null {
  if (error instanceof DOMException && error.name === "AbortError") return null;
  const key = error instanceof MediaRejectedError ? error.key : "chats.attachment.uploadFailed";
  const params: Record<string, string> = {
    count: String(limits.maxPerMessage),
    max: `${Math.round(limits.maxBytes / 1_048_576)} MB`,
  };
  return MEDIA_TEXTS[locale][key].replace(/\{(\w+)\}/g, (all, name: string) => params[name] ?? all);
}
