// The app chats this window knows, kept in local storage across sign-outs and restarts: which
// chats, in the person's order, whether each is loaded and how it notifies, and how many of
// the most recently used stay connected.
import { persistedJson, type Persisted } from "../../../lib/persisted";
import { v } from "../../../lib/decode";
import { Store } from "../../../lib/store";
import type { Clock } from "../../../lib/clock";

export const CHAT_LIST_KEY = "plim.chats.v1";
export const DEFAULT_KEEP_ALIVE = 5;

export type NotifyLevel = "all" | "mentions" | "off";

export interface AppChat {
  clientKey: string;
  name: string;
  chatUrl: string;
  identityAppUuid?: string;
  logoUrl?: string;
  /** Equal to `clientKey`: the connection id of every native chat command. */
  id: string;
  enabled: boolean;
  notify: NotifyLevel;
  /** When the chat was last shown (ms); 0 after "Disconnect". */
  lastUsed: number;
  addedAt: number;
}

export interface AppChatListValue {
  apps: AppChat[];
  keepAlive: number;
}

/** 1..20, from whatever was stored: the nearest whole number, 5 when that is 0 or not a number. */
export function holdKeepAlive(value: unknown): number {
  const n = typeof value === "number" ? Math.round(value) : Number.NaN;
  if (!Number.isFinite(n) || n === 0) return DEFAULT_KEEP_ALIVE;
  return Math.min(20, Math.max(1, n));
}

const optionalText = v.optional(
  v.fallback(
    v.pipe(
      v.string(),
      v.transform((s): string | undefined => s || undefined),
    ),
    undefined,
  ),
);
const appSchema = v.pipe(
  v.object({
    clientKey: v.pipe(v.string(), v.minLength(1)),
    name: v.fallback(v.string(), ""),
    chatUrl: v.fallback(v.string(), ""),
    identityAppUuid: optionalText,
    logoUrl: optionalText,
    enabled: v.fallback(v.boolean(), true),
    notify: v.fallback(v.picklist(["all", "mentions", "off"]), "mentions"),
    lastUsed: v.fallback(v.pipe(v.number(), v.finite()), 0),
    addedAt: v.fallback(v.pipe(v.number(), v.finite()), 0),
  }),
  v.transform((a): AppChat => ({
    clientKey: a.clientKey,
    name: a.name,
    chatUrl: a.chatUrl,
    ...(a.identityAppUuid && { identityAppUuid: a.identityAppUuid }),
    ...(a.logoUrl && { logoUrl: a.logoUrl }),
    id: a.clientKey,
    enabled: a.enabled,
    notify: a.notify,
    lastUsed: a.lastUsed,
    addedAt: a.addedAt,
  })),
);

const emptyList = (): AppChatListValue => ({ apps: [], keepAlive: DEFAULT_KEEP_ALIVE });

const listSchema = v.fallback(
  v.pipe(
    v.object({
      apps: v.fallback(v.array(v.unknown()), () => []),
      keepAlive: v.optional(v.unknown()),
    }),
    v.transform((raw): AppChatListValue => {
      const apps: AppChat[] = [];
      for (const item of raw.apps) {
        const parsed = v.safeParse(appSchema, item);
        // One entry per client key: a second copy of a key would open the same connection twice.
        if (parsed.success && !apps.some((a) => a.id === parsed.output.id)) apps.push(parsed.output);
      }
      return { apps, keepAlive: holdKeepAlive(raw.keepAlive) };
    }),
  ),
  emptyList,
);

export interface NewAppChat {
  clientKey: string;
  name: string;
  chatUrl: string;
  identityAppUuid?: string | null;
  logoUrl?: string | null;
}

export type AppChatChange = Partial<Pick<AppChat, "name" | "chatUrl" | "identityAppUuid" | "logoUrl" | "enabled" | "notify" | "lastUsed">>;

export class AppChatList extends Store<AppChatListValue> {
  private readonly stored: Persisted<AppChatListValue>;

  constructor(
    private readonly clock: Clock,
    stored?: Persisted<AppChatListValue>,
  ) {
    const value = stored ?? persistedJson(CHAT_LIST_KEY, listSchema, emptyList);
    super(value.get());
    this.stored = value;
  }

  /** Reads the stored list again (after the About page cleared the cached data, say). */
  reload(): void {
    this.replace(this.stored.get());
  }

  find(id: string): AppChat | undefined {
    return this.get().apps.find((a) => a.id === id);
  }

  /** Adds a chat; one with the same client key is answered unchanged. */
  add(entry: NewAppChat): AppChat {
    const existing = this.find(entry.clientKey);
    if (existing) return existing;
    const now = this.clock.now();
    const app: AppChat = {
      clientKey: entry.clientKey,
      name: entry.name,
      chatUrl: entry.chatUrl,
      ...(entry.identityAppUuid && { identityAppUuid: entry.identityAppUuid }),
      ...(entry.logoUrl && { logoUrl: entry.logoUrl }),
      id: entry.clientKey,
      enabled: true,
      notify: "mentions",
      lastUsed: now,
      addedAt: now,
    };
    this.write({ ...this.get(), apps: [...this.get().apps, app] });
    return app;
  }

  update(id: string, change: AppChatChange): void {
    if (!this.find(id)) return;
    this.write({
      ...this.get(),
      apps: this.get().apps.map((a) => {
        if (a.id !== id) return a;
        const next: AppChat = { ...a, ...change };
        if (!next.identityAppUuid) delete next.identityAppUuid;
        if (!next.logoUrl) delete next.logoUrl;
        return next;
      }),
    });
  }

  remove(id: string): void {
    if (!this.find(id)) return;
    this.write({ ...this.get(), apps: this.get().apps.filter((a) => a.id !== id) });
  }

  /** Swaps a chat with its neighbour above (-1) or below (+1); nothing at the ends. */
  move(id: string, by: 1 | -1): void {
    const apps = [...this.get().apps];
    const i = apps.findIndex((a) => a.id === id);
    const j = i + by;
    if (i < 0 || j < 0 || j >= apps.length) return;
    [apps[i], apps[j]] = [apps[j], apps[i]];
    this.write({ ...this.get(), apps });
  }

  setKeepAlive(n: number): void {
    this.write({ ...this.get(), keepAlive: holdKeepAlive(n) });
  }

  /** Marks a chat as just used. */
  touch(id: string): void {
    this.update(id, { lastUsed: this.clock.now() });
  }

  private write(value: AppChatListValue): void {
    // Storage that cannot take the write keeps the change in memory for this run.
    this.stored.set(value);
    this.replace(value);
  }
}
