// Files attached to the message being written: each is checked, staged and uploaded on its own;
// the message can go once every one is ready.
import { systemClock, type Clock } from "../../../lib/clock";
import type { FileLike } from "./blossom";
import { MediaRejectedError } from "./errors";
import type { Attachment } from "./imeta";
import { isTypeAccepted, type MediaLimits } from "./limits";

export type StagedStatus = "uploading" | "ready" | "failed";

export interface StagedAttachment {
  id: string;
  name: string;
  size: number;
  mimeType: string;
  status: StagedStatus;
  progress: number;
  preview?: string;
  attachment?: Attachment;
  error?: unknown;
}

export type StagedUpload = (
  file: FileLike,
  options: { signal: AbortSignal; onProgress: (fraction: number) => void; keepMetadata: boolean },
) => Promise<Attachment>;

export interface PreviewUrls {
  create(file: FileLike): string | undefined;
  release(url: string): void;
}

/** Object URLs for images, released when the file leaves the message. */
export const objectUrlPreviews: PreviewUrls = {
  create: (file) => (file.type.startsWith("image/") && file instanceof Blob ? URL.createObjectURL(file) : undefined),
  release: (url) => URL.revokeObjectURL(url),
};

export interface StagingOptions {
  limits: MediaLimits;
  upload: StagedUpload;
  clock?: Clock;
  previews?: PreviewUrls;
}

interface Entry {
  file: FileLike;
  controller: AbortController;
}

export class AttachmentStaging {
  private items: readonly StagedAttachment[] = [];
  private readonly entries = new Map<string, Entry>();
  private readonly listeners = new Set<() => void>();
  private sequence = 0;
  private readonly clock: Clock;
  private readonly previews: PreviewUrls;

  constructor(private readonly options: StagingOptions) {
    this.clock = options.clock ?? systemClock;
    this.previews = options.previews ?? objectUrlPreviews;
  }

  get = (): readonly StagedAttachment[] => this.items;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** A message may go when nothing is still uploading or failed. */
  get canSend(): boolean {
    return this.items.every((i) => i.status === "ready");
  }
  /** The finished attachments, in the order they were added. */
  attachments(): Attachment[] {
    return this.items.flatMap((i) => (i.status === "ready" && i.attachment ? [i.attachment] : []));
  }

  /** Stages the files in order; a refused one is skipped and its error returned. */
  add(files: Iterable<FileLike>): MediaRejectedError[] {
    const { maxPerMessage, maxBytes, acceptedTypes } = this.options.limits;
    const refused: MediaRejectedError[] = [];
    for (const file of files) {
      const type = file.type || "application/octet-stream";
      if (this.items.length >= maxPerMessage) {
        refused.push(new MediaRejectedError(`attachment_too_many: ${maxPerMessage}`, "too-many"));
      } else if (!isTypeAccepted(type, acceptedTypes)) {
        refused.push(new MediaRejectedError(`attachment_media_type: ${file.type || "unknown"}`, "media-type"));
      } else if (file.size > maxBytes) {
        refused.push(new MediaRejectedError(`attachment_too_large: ${file.size} > ${maxBytes}`, "too-large"));
      } else {
        const id = `att-${++this.sequence}-${this.clock.now().toString(36)}`;
        const preview = this.previews.create(file);
        this.set([
          ...this.items,
          {
            id,
            name: file.name,
            size: file.size,
            mimeType: type,
            status: "uploading",
            progress: 0,
            ...(preview && { preview }),
          },
        ]);
        this.start(id, file, false);
      }
    }
    return refused;
  }

  /** Uploads a failed file again; `keepMetadata` when the person agreed to send it as it is. */
  retry(id: string, options: { keepMetadata?: boolean } = {}): void {
    const entry = this.entries.get(id);
    const item = this.items.find((i) => i.id === id);
    if (!entry || item?.status !== "failed") return;
    this.update(id, { status: "uploading", progress: 0, error: undefined });
    this.start(id, entry.file, options.keepMetadata === true);
  }

  /** Takes a file out of the message, stopping its upload. */
  remove(id: string): void {
    const item = this.items.find((i) => i.id === id);
    if (!item) return;
    this.entries.get(id)?.controller.abort();
    this.entries.delete(id);
    if (item.preview) this.previews.release(item.preview);
    this.set(this.items.filter((i) => i.id !== id));
  }

  /** Empties the message's attachments (after sending, or when the draft is dropped). */
  clear(): void {
    for (const item of this.items) this.remove(item.id);
  }

  private start(id: string, file: FileLike, keepMetadata: boolean): void {
    const controller = new AbortController();
    this.entries.set(id, { file, controller });
    const current = () => this.entries.get(id)?.controller === controller && !controller.signal.aborted;
    this.options
      .upload(file, {
        signal: controller.signal,
        keepMetadata,
        onProgress: (fraction) => current() && this.update(id, { progress: Math.min(1, Math.max(0, fraction)) }),
      })
      .then(
        (attachment) => current() && this.update(id, { status: "ready", progress: 1, attachment }),
        (error) => current() && this.update(id, { status: "failed", error }),
      );
  }

  private update(id: string, change: Partial<StagedAttachment>): void {
    this.set(
      this.items.map((i) => {
        if (i.id !== id) return i;
        const next = { ...i, ...change };
        if ("error" in change && change.error === undefined) delete next.error;
        return next;
      }),
    );
  }

  private set(next: readonly StagedAttachment[]): void {
    this.items = next;
    for (const l of [...this.listeners]) l();
  }
}
