// The only module that touches the native side's injected global. Everything else goes through
// `nativeBridge()` and the typed wrappers built on it, so adapting to the native side's
// names is a change of this file alone.

/** What the page needs of the injected bridge object. */
export interface NativeGlobal {
  invoke(cmd: string, args: unknown, options?: { headers?: Record<string, string>; keepalive?: boolean }): Promise<unknown>;
  /** Registers a function the native side can call back; answers its id. */
  transformCallback(callback: (payload: unknown) => void, once?: boolean): number;
  /** Forgets a registered callback. */
  unregisterCallback?(id: number): void;
}

/** The property of `window` under which the native side injects its bridge. */
export const BRIDGE_GLOBAL = "__VISTREL__";

let override: NativeGlobal | null | undefined;

function injected(): NativeGlobal | null {
  if (typeof window === "undefined") return null;
  const value = (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL];
  return value && typeof value === "object" ? (value as NativeGlobal) : null;
}

/** The bridge object, or null when the page runs in an ordinary browser. */
export function nativeBridge(): NativeGlobal | null {
  return override !== undefined ? override : injected();
}

/** Tests put a fake bridge in place (or null for "a browser"); undefined restores the real lookup. */
export function setNativeBridgeForTests(bridge: NativeGlobal | null | undefined): void {
  override = bridge;
}

/** Where the program leaves the read of the session record it started as the document started. */
const EARLY_READ = "__VISTREL_EARLY_READ__";

/**
 * The read of `key` the program started as the document started, taken at most once: the first
 * read of that record answers with it, and a write or removal of the record drops it first, so
 * that no later read answers with what the record held before.
 */
export function takeEarlyRead(key: string): Promise<string | null> | undefined {
  const holder = globalThis as unknown as Record<string, { key: string; answer: Promise<string | null> } | undefined>;
  const early = holder[EARLY_READ];
  if (early?.key !== key) return;
  delete holder[EARLY_READ];
  return early.answer;
}

const CHANNEL_PREFIX = "__CHANNEL__:";

/** How a callback channel is written into command arguments. */
export function channelArgument(callbackId: number): string {
  return CHANNEL_PREFIX + callbackId;
}

/** The callback id of a channel argument, or null (used by the fake native side in tests). */
export function channelIdOf(argument: unknown): number | null {
  if (typeof argument !== "string" || !argument.startsWith(CHANNEL_PREFIX)) return null;
  const id = Number(argument.slice(CHANNEL_PREFIX.length));
  return Number.isSafeInteger(id) && id > 0 ? id : null;
}

/** One message as the native side delivers it on a channel: ordered by index, closed by an end marker. */
export type ChannelDelivery = { index: number; message: unknown } | { index: number; end: true };

export function readDelivery(raw: unknown): ChannelDelivery | null {
  // Stryker disable next-line ConditionalExpression: any other value has no numeric index and is refused below
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.index !== "number") return null;
  if (r.end === true) return { index: r.index, end: true };
  return "message" in r ? { index: r.index, message: r.message } : null;
}
