// Local copies (object URLs) of the images a chat shows. The page holds each copy's bytes until
// its URL is revoked, so a copy lives while a view shows it and, once none does, among the last
// few let go (scrolling back and forth fetches an image once); older ones, and all of them when
// the chat stops, are revoked.
export interface ObjectUrls {
  create(blob: Blob): string;
  revoke(url: string): void;
}

const browserUrls: ObjectUrls = { create: (blob) => URL.createObjectURL(blob), revoke: (url) => URL.revokeObjectURL(url) };

/** How many copies no view shows are kept for a view that comes back. */
export const KEPT_UNSHOWN = 32;

interface Entry {
  copy: Promise<string>;
  users: number;
  url?: string;
  dropped: boolean;
}

export interface HeldCopy {
  copy: Promise<string>;
  release(): void;
}

export class LocalCopies {
  // Insertion order is the order in which views let go of them: oldest first.
  private readonly entries = new Map<string, Entry>();

  constructor(
    private readonly urls: ObjectUrls = browserUrls,
    private readonly keep = KEPT_UNSHOWN,
  ) {}

  get size(): number {
    return this.entries.size;
  }

  /** The copy of `key`, loaded once; `release()` when the view no longer shows it. */
  acquire(key: string, load: () => Promise<Blob>): HeldCopy {
    let entry = this.entries.get(key);
    if (!entry) {
      const made: Entry = { copy: Promise.resolve(""), users: 0, dropped: false };
      made.copy = load().then((blob) => {
        if (made.dropped) throw new Error("copy_released");
        made.url = this.urls.create(blob);
        return made.url;
      });
      made.copy.catch(() => {
        if (this.entries.get(key) === made) this.entries.delete(key);
      });
      this.entries.set(key, made);
      entry = made;
    }
    const held = entry;
    held.users++;
    let released = false;
    return {
      copy: held.copy,
      release: () => {
        if (released) return;
        released = true;
        held.users--;
        if (held.users > 0 || this.entries.get(key) !== held) return;
        this.entries.delete(key);
        this.entries.set(key, held);
        this.trim();
      },
    };
  }

  /** Revokes every copy (the chat stopped). */
  clear(): void {
    for (const entry of this.entries.values()) this.drop(entry);
    this.entries.clear();
  }

  private trim(): void {
    let unshown = 0;
    for (const entry of this.entries.values()) if (entry.users === 0) unshown++;
    for (const [key, entry] of this.entries) {
      if (unshown <= this.keep) break;
      if (entry.users > 0) continue;
      this.entries.delete(key);
      this.drop(entry);
      unshown--;
    }
  }

  private drop(entry: Entry): void {
    entry.dropped = true;
    if (entry.url) this.urls.revoke(entry.url);
  }
}
