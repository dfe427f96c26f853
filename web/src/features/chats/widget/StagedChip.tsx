// An attachment waiting in the composer: its preview, upload progress, or why it failed with
// what can be done (send anyway, retry, remove).
import { useI18n } from "../../../i18n/i18n";
import { mediaErrorText, MediaRejectedError } from "../media/errors";
import { formatSize } from "../media/imeta";
import type { MediaLimits } from "../media/limits";
import type { AttachmentStaging, StagedAttachment } from "../media/staging";
import styles from "./widget.module.css";
import { Icon } from "../ui/icons";

export function StagedChip({ item, staging, limits }: { item: StagedAttachment; staging: AttachmentStaging; limits: MediaLimits }) {
  const { t, locale } = useI18n();
  const metadata = item.error instanceof MediaRejectedError && item.error.reason === "metadata";
  const failure = item.status === "failed" ? mediaErrorText(item.error, limits, locale) : null;
  const percent = Math.round(item.progress * 100);
  return (
    <li className={styles.staged} data-status={item.status}>
      {item.preview ? (
        <img className={styles.stagedPreview} src={item.preview} alt="" />
      ) : (
        <span className={styles.fileIcon}>
          <Icon name="file" size={20} />
        </span>
      )}
      <span className={styles.stagedText}>
        <span className={styles.fileName}>{item.name}</span>
        {item.status === "uploading" && (
          <span className="small muted">
            <progress max={100} value={percent} aria-label={t("chats.uploading", { name: item.name, percent })} /> {percent}%
          </span>
        )}
        {item.status === "ready" && <span className="small muted">{formatSize(item.size)}</span>}
        {failure && (
          <span className={`small ${styles.errorText}`} role="alert">
            {failure}
            {metadata && ` ${t("chats.sendAnywayNote")}`}
          </span>
        )}
      </span>
      {item.status === "failed" && metadata && (
        <button className="button small" onClick={() => staging.retry(item.id, { keepMetadata: true })}>
          {t("chats.sendAnyway")}
        </button>
      )}
      {item.status === "failed" && !metadata && (
        <button className="button small" onClick={() => staging.retry(item.id)}>
          {t("chats.retryUpload")}
        </button>
      )}
      <button className="icon-button" aria-label={t("chats.removeAttachment", { name: item.name })} onClick={() => staging.remove(item.id)}>
        ×
      </button>
    </li>
  );
}
