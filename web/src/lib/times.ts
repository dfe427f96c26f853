// Every date the page shows, in the person's language, and in one of two forms: a day reads as
// the short date ("12/15/26"), the moment of something as the medium date with the 24-hour time
// ("Dec 15, 2026, 04:29"). The few texts that say how long ago something was (when a tool was
// allowed and last used, when a computer was last seen, since when a runner runs, the age of
// what needs the person) and "not updated since" a time of day have their own forms here too,
// so that no screen formats a date its own way.
import { intlFormat } from "./intlFormats";
import { dateFormat, toDate, type When } from "./moments";

export { momentText, type When } from "./moments";

const DAY = { dateStyle: "short" } as const;
const CLOCK = { hour: "2-digit", minute: "2-digit", hourCycle: "h23" } as const;

/** A day: "12/15/26". "" when it is no time. */
export function dayText(when: When | null | undefined, locale: string): string {
  const date = toDate(when);
  return date ? dateFormat(locale, DAY).format(date) : "";
}

/** "04:29": the 24-hour time of day, for "not updated since". "" when it is no time. */
export function clockTime(when: When | null | undefined, locale: string): string {
  const date = toDate(when);
  return date ? dateFormat(locale, CLOCK).format(date) : "";
}

/** Whether two times fall on different days where the person is. */
export function differentDays(a: When, b: When): boolean {
  const x = toDate(a);
  const y = toDate(b);
  return !x || !y || x.getFullYear() !== y.getFullYear() || x.getMonth() !== y.getMonth() || x.getDate() !== y.getDate();
}

const SECOND_MS = 1000;
const STEPS: [Intl.RelativeTimeFormatUnit, number][] = [
  ["second", 60],
  ["minute", 60],
  ["hour", 24],
  ["day", 30],
  ["month", 12],
];

/**
 * "3 minutes ago" at any distance, for the texts that always read relative: when a tool was
 * allowed and last used, when a computer was last seen, since when a runner runs. Each unit
 * holds only what rounds below the next one, so 59.6 seconds read "1 minute ago", not
 * "60 seconds ago", and 23.6 hours "yesterday". "" when it is no time.
 */
export function relativeTime(when: When | null | undefined, now: number, locale: string): string {
  const date = toDate(when);
  if (!date) return "";
  const format = intlFormat(Intl.RelativeTimeFormat, locale, { numeric: "auto" } as const);
  let amount = (date.getTime() - now) / SECOND_MS;
  for (const [unit, size] of STEPS) {
    const rounded = Math.round(amount);
    if (Math.abs(rounded) < size) return format.format(rounded, unit);
    amount /= size;
  }
  return format.format(Math.round(amount), "year");
}

/**
 * How long ago something began, short: "3 min. ago", "5 hr. ago", "2 days ago" (minutes below an
 * hour, hours below two days, then days). A time a little ahead of this clock reads as now.
 * "" when it is no time.
 */
export function ageText(since: When | null | undefined, now: number, locale: string): string {
  const date = toDate(since);
  if (!date) return "";
  const minutes = Math.max(0, Math.round((now - date.getTime()) / 60_000));
  const format = intlFormat(Intl.RelativeTimeFormat, locale, { numeric: "auto", style: "narrow" } as const);
  if (minutes < 60) return format.format(-minutes, "minute");
  const hours = Math.round(minutes / 60);
  if (hours < 48) return format.format(-hours, "hour");
  return format.format(-Math.round(hours / 24), "day");
}

/** The machine-readable form of a time for a `<time>` element's `dateTime`; "" when it is no time. */
export function machineTime(when: When | null | undefined): string {
  const date = toDate(when);
  return date ? date.toISOString() : "";
}
