// Local storage, wrapped: a read that fails reads as absent, a write that fails is ignored,
// and unreadable JSON reads as the caller's default.
function area(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export const storage = {
  get(key: string): string | null {
    try {
      return area()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  set(key: string, value: string): void {
    try {
      area()?.setItem(key, value);
    } catch {
      /* a full or unavailable storage keeps nothing */
    }
  },
  remove(key: string): boolean {
    try {
      const a = area();
      if (!a) return false;
      a.removeItem(key);
      return true;
    } catch {
      return false;
    }
  },
  getJson<T>(key: string, fallback: T): T {
    const text = storage.get(key);
    if (text === null) return fallback;
    try {
      return JSON.parse(text) as T;
    } catch {
      return fallback;
    }
  },
  setJson(key: string, value: unknown): void {
    storage.set(key, JSON.stringify(value));
  },
  keys(): string[] {
    try {
      const a = area();
      if (!a) return [];
      const out: string[] = [];
      for (let i = 0; i < a.length; i++) {
        const k = a.key(i);
        if (k !== null) out.push(k);
      }
      return out;
    } catch {
      return [];
    }
  },
};
