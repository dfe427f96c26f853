// The About page's view of what this app keeps in local storage and caches, and its clearing.
import { errorText } from "../native";
import { cachedDataCleared } from "./persisted";
import { storage } from "./storage";

/** Whole keys, or key prefixes when they end in ".". */
export const CACHED_PATTERNS = [
  "desktop.appearance",
  "desktop.orgScope",
  "desktop.chatsOnly",
  "openChatGroups",
  "zanCoding.panel",
  "search.recent",
  "seenDecisionEnvelopes",
  "nav.",
  "layout.",
  "chat.sharedSeen.",
  "agents.selected.",
  "local-engines.",
  "teamMap.",
  "machine.settings.",
  "staffSources.requests.",
  "builder.view",
  "builder.diagram.prefs",
  "builder.drafts.v2.",
  "builder.filter.",
  "builder.assistant.",
  "coding.selected.",
  "coding.tab.",
  "zanCoding.on.",
  "zanCoding.callerRefs.",
  "zanCoding.proposals.",
  "zanCoding.seen.",
  "zanCoding.plannerResults.",
  "zanCoding.modePushed.",
  "zanCoding.localTurns.",
  "runners.selected.",
  "aitools.grants",
  "plim.chats.v1",
] as const;

export const CACHE_NAME_PREFIXES = ["merovant-", "zunvek-"];

export function matchesPattern(key: string, pattern: string): boolean {
  return pattern.endsWith(".") ? key.startsWith(pattern) : key === pattern;
}

export interface InventoryLine {
  pattern: string;
  keys: number;
  bytes: number;
}
export interface Inventory {
  lines: InventoryLine[];
  totalBytes: number;
  estimate: { usage: number; quota: number } | null;
}

const utf8 = new TextEncoder();

export async function readInventory(): Promise<Inventory> {
  const keys = storage.keys();
  const lines: InventoryLine[] = [];
  for (const pattern of CACHED_PATTERNS) {
    const matching = keys.filter((k) => matchesPattern(k, pattern));
    if (matching.length === 0) continue;
    const bytes = matching.reduce((sum, k) => sum + utf8.encode(storage.get(k) ?? "").length, 0);
    lines.push({ pattern, keys: matching.length, bytes });
  }
  let estimate: Inventory["estimate"] = null;
  try {
    const e = await navigator.storage?.estimate?.();
    if (e && typeof e.usage === "number" && typeof e.quota === "number") estimate = { usage: e.usage, quota: e.quota };
  } catch {
    estimate = null;
  }
  return { lines, totalBytes: lines.reduce((s, l) => s + l.bytes, 0), estimate };
}

export type ClearOutcome = { removed: number } | { failed: string };

/** Removes every matching key (a key that cannot be removed is skipped) and our caches. */
export async function clearCachedData(): Promise<ClearOutcome> {
  try {
    let removed = 0;
    for (const key of storage.keys()) {
      if (CACHED_PATTERNS.some((p) => matchesPattern(key, p)) && storage.remove(key)) removed++;
    }
    if (typeof caches !== "undefined") {
      for (const name of await caches.keys()) {
        if (CACHE_NAME_PREFIXES.some((p) => name.startsWith(p))) await caches.delete(name);
      }
    }
    return { removed };
  } catch (error) {
    return { failed: errorText(error) };
  } finally {
    cachedDataCleared.emit();
  }
}
