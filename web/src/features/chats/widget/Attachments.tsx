// Attachments in a message. Images are fetched with the member's authorization from the
// chat's own media server (never from an address elsewhere) and shown from a local copy the
// room keeps (`LocalCopies`); other files are saved on request.
import { useEffect, useState } from "react";
import { useChats } from "../context";
import { useI18n } from "../../../i18n/i18n";
import { errorText } from "../../../native";
import { saveDownload } from "../../../native/downloads";
import { downloadAttachment, type MediaServerAccess } from "../media/blossom";
import { attachmentName, formatSize, type Attachment } from "../media/imeta";
import type { ChatRoom } from "./room";
import styles from "./widget.module.css";
import { Icon } from "../ui/icons";

const IMAGE_TYPES = /^image\/(jpeg|png|gif|webp)$/i;

export function mediaAccess(room: ChatRoom, fetch: MediaServerAccess["fetch"]): MediaServerAccess {
  return { relayUrl: room.relay.relayUrl, sign: (template) => room.relay.signLocal(template), fetch };
}

function localCopy(room: ChatRoom, attachment: Attachment, access: MediaServerAccess) {
  return room.images.acquire(attachment.url, () =>
    downloadAttachment(attachment, access).then((bytes) => new Blob([bytes as BlobPart], { type: attachment.mimeType })),
  );
}

function ImageAttachment({ room, attachment }: { room: ChatRoom; attachment: Attachment }) {
  const { chats } = useChats();
  const { t } = useI18n();
  const [state, setState] = useState<{ url: string } | { failed: true } | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    const held = localCopy(room, attachment, mediaAccess(room, chats.mediaFetch));
    held.copy.then(
      (url) => live && setState({ url }),
      () => live && setState({ failed: true }),
    );
    return () => {
      live = false;
      held.release();
    };
  }, [room, attachment, chats, attempt]);
  const [w, h] = (attachment.dim ?? "").split("x").map(Number);
  const ratio = w > 0 && h > 0 ? `${w} / ${h}` : undefined;
  const name = attachmentName(attachment);
  if (state && "failed" in state) {
    return (
      <div className={styles.imageFailed} role="group" aria-label={name}>
        <span>{t("chats.imageFailed")}</span>
        <button
          className="button small"
          onClick={() => {
            setState(null);
            setAttempt((n) => n + 1);
          }}
        >
          {t("chats.retryUpload")}
        </button>
      </div>
    );
  }
  return (
    <figure className={styles.image} style={{ aspectRatio: ratio }}>
      {state ? (
        <img src={state.url} alt={attachment.alt ?? name} />
      ) : (
        <span className={styles.imageWait} role="status">
          {t("chats.imageLoading")}
        </span>
      )}
    </figure>
  );
}

function FileAttachment({ room, attachment }: { room: ChatRoom; attachment: Attachment }) {
  const { chats, toasts } = useChats();
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const name = attachmentName(attachment);
  const save = async () => {
    setBusy(true);
    try {
      const bytes = await downloadAttachment(attachment, mediaAccess(room, chats.mediaFetch));
      const saved = await saveDownload(attachment.name ?? name, bytes);
      if (saved) toasts.success(t("chats.downloaded", { name: saved }));
    } catch (error) {
      toasts.error(errorText(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className={styles.file}>
      <span className={styles.fileIcon}>
        <Icon name="file" size={20} />
      </span>
      <span className={styles.fileText}>
        <span className={styles.fileName}>{name}</span>
        <span className="muted small">{formatSize(attachment.size)}</span>
      </span>
      <button className="button small" disabled={busy} onClick={() => void save()} aria-label={t("chats.download", { name })}>
        <Icon name="down" />
      </button>
    </div>
  );
}

export function Attachments({ room, attachments }: { room: ChatRoom; attachments: Attachment[] }) {
  if (attachments.length === 0) return null;
  return (
    <div className={styles.attachments}>
      {attachments.map((a) =>
        IMAGE_TYPES.test(a.mimeType) ? (
          <ImageAttachment key={a.url} room={room} attachment={a} />
        ) : (
          <FileAttachment key={a.url} room={room} attachment={a} />
        ),
      )}
    </div>
  );
}
