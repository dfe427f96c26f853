// Which Needs-you items are told as desktop banners: new urgent items and those that became more
// severe, critical ones on their own, warnings together, nothing but critical during quiet
// hours; and the "While you were away" totals after a long absence.
import { attentionItem, attentionSummary, type DesktopNotification } from "../notifications/texts";
import { isUrgent, type AttentionItem, type Urgent } from "./model";

/** Item id → the severity it was last told at; exactly the urgent visible items of the last announcement. */
export type Announced = Record<string, Urgent>;

const rank = (s: Urgent) => (s === "critical" ? 0 : 1);
const moreSevere = (now: Urgent, before: Urgent | undefined) => before === undefined || rank(now) < rank(before);

export interface QuietHours {
  quietStart: string;
  quietEnd: string;
}

const minutesOf = (hhmm: string) => {
  const [h, m] = hhmm.split(":").map(Number);
  return h * 60 + m;
};

/** Whether local time `now` falls in the quiet hours (which may run past midnight). */
export function inQuietHours(prefs: QuietHours, now: Date): boolean {
  if (!prefs.quietStart || !prefs.quietEnd) return false;
  const m = now.getHours() * 60 + now.getMinutes();
  const s = minutesOf(prefs.quietStart);
  const e = minutesOf(prefs.quietEnd);
  // Stryker disable next-line EqualityOperator: stored quiet hours never start and end at the same time (normalizeQuiet)
  return s < e ? s <= m && m < e : m >= s || m < e;
}

/**
 * The urgent items as they are now, the ones to tell, and the banners for them. With
 * `criticalLimit`, critical items past the limit join the warnings' summary instead of
 * bannering one by one (the first announcement after sign-in may hold a whole backlog).
 */
export function planBanners(
  previous: Announced,
  visible: AttentionItem[],
  options: { banners: boolean; quiet: boolean; criticalLimit?: number },
): { next: Announced; banners: DesktopNotification[] } {
  const next: Announced = {};
  // Stryker disable next-line ArrayDeclaration: a stray first entry has no severity, so it joins no banner
  const candidates: (AttentionItem & { severity: Urgent })[] = [];
  for (const item of visible) {
    if (!isUrgent(item)) continue;
    next[item.id] = item.severity;
    if (moreSevere(item.severity, previous[item.id])) candidates.push(item);
  }
  // Stryker disable next-line ConditionalExpression: without candidates the steps below make no banner either
  if (!options.banners || candidates.length === 0) return { next, banners: [] };
  const critical = candidates.filter((c) => c.severity === "critical");
  const own = critical.slice(0, options.criticalLimit ?? critical.length);
  const banners = own.map((c) => attentionItem(c.id, "critical", c.text));
  const rest = [...critical.slice(own.length), ...(options.quiet ? [] : candidates.filter((c) => c.severity === "warning"))];
  if (rest.length === 1) banners.push(attentionItem(rest[0].id, rest[0].severity, rest[0].text));
  else if (rest.length > 0)
    banners.push(
      attentionSummary(
        rest.map((w) => w.text),
        rest.length,
      ),
    );
  return { next, banners };
}

/** What changed since the previous announcement: urgent items new or more severe, and ids no longer urgent. */
export function diffAnnounced(previous: Announced, visible: AttentionItem[]): { fresh: AttentionItem[]; resolved: string[] } {
  const urgentNow = new Map(visible.filter(isUrgent).map((i) => [i.id, i]));
  const fresh = [...urgentNow.values()].filter((i) => moreSevere(i.severity as Urgent, previous[i.id]));
  const resolved = Object.keys(previous).filter((id) => !urgentNow.has(id));
  return { fresh, resolved };
}
