// The Needs-you settings of this computer, and what the feed keeps per organization between runs:
// the items already told and the time the person was last here.
import { v } from "../../lib/decode";
import { persistedFamily, persistedJson } from "../../lib/persisted";
import { Store } from "../../lib/store";
import { orgId } from "../../session/orgId";
import type { Announced } from "./banners";

export interface AttentionPrefs {
  enabled: boolean;
  banners: boolean;
  quietStart: string;
  quietEnd: string;
}

export const PREFS_KEY = "vistrel.attention.prefs";
export const DEFAULT_QUIET = { quietStart: "22:00", quietEnd: "08:00" };
const defaults = (): AttentionPrefs => ({ enabled: true, banners: true, quietStart: "", quietEnd: "" });

const HHMM = /^([01]\d|2[0-3]):[0-5]\d$/;

/** Quiet hours are kept only as two valid, different times; anything else is none. */
export function normalizeQuiet(start: unknown, end: unknown): { quietStart: string; quietEnd: string } {
  const ok = typeof start === "string" && typeof end === "string" && HHMM.test(start) && HHMM.test(end) && start !== end;
  return ok ? { quietStart: start, quietEnd: end } : { quietStart: "", quietEnd: "" };
}

const prefsSchema = v.pipe(
  v.record(v.string(), v.unknown()),
  v.transform((r): AttentionPrefs => ({
    enabled: typeof r.enabled === "boolean" ? r.enabled : true,
    banners: typeof r.banners === "boolean" ? r.banners : true,
    ...normalizeQuiet(r.quietStart, r.quietEnd),
  })),
);

const stored = persistedJson(PREFS_KEY, prefsSchema, defaults);

/** The settings, read once from storage; every change is stored and told to the listeners. */
export class PrefsStore extends Store<AttentionPrefs> {
  constructor() {
    super(stored.get());
  }
  update(change: Partial<AttentionPrefs>): void {
    const next = { ...this.get(), ...change };
    const clean = { ...next, ...normalizeQuiet(next.quietStart, next.quietEnd) };
    stored.set(clean);
    this.set(clean);
  }
}

const urgent = v.picklist(["critical", "warning"]);
const announcedFamily = persistedFamily("vistrel.attention.announced.", v.record(v.string(), urgent), (): Announced => ({}));
const activeFamily = persistedFamily("vistrel.attention.active.", v.pipe(v.number(), v.finite()), () => 0);

/** The items last told for an organization (kept in memory after the first read). */
export const announcedFor = (org: string) => announcedFamily(orgId(org));
/** The time the person was last active in an organization (0 when never). */
export const lastActiveFor = (org: string) => activeFamily(orgId(org));
