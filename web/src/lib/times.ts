// Every time the page shows, in the person's language. A time reads the way it is most useful:
// minutes ago while it is recent, the time of day while it is today, the date once it is older
// (with the year only when it is not this year), and always the full date and time on hover.
// `now` is passed in (the window's clock), so the same instant reads the same in tests.
import { intlFormat } from "./intlFormats";

/** A time as the platform or the page hands it over: epoch milliseconds, platform text or a Date. */
export type When = Date | string | number;

const HOUR_MS = 3_600_000;

const dateFormat = (locale: string, options: Intl.DateTimeFormatOptions) => intlFormat(Intl.DateTimeFormat, locale, options);
const relativeFormat = (locale: string) => intlFormat(Intl.RelativeTimeFormat, locale, { numeric: "auto" } as const);

function toDate(when: When): Date | null {
  const date = new Date(when);
  return Number.isNaN(date.getTime()) ? null : date;
}

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** The date alone: "Dec 14", or "Dec 14, 2025" when it is not this year's. */
function dateText(date: Date, now: Date, locale: string): string {
  const options: Intl.DateTimeFormatOptions =
    date.getFullYear() === now.getFullYear() ? { month: "short", day: "numeric" } : { dateStyle: "medium" };
  return dateFormat(locale, options).format(date);
}

/** "04:29": the 24-hour time of day. */
export function clockTime(when: When, locale: string): string {
  const date = toDate(when);
  if (!date) return "";
  return dateFormat(locale, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(date);
}

/** "Dec 15, 2026, 04:29": the full date and time, for a tooltip. "" when it is no time. */
export function fullTime(when: When, locale: string): string {
  const date = toDate(when);
  if (!date) return "";
  return dateFormat(locale, { dateStyle: "medium", timeStyle: "short", hourCycle: "h23" }).format(date);
}

/**
 * When something happened, on its own: "5 minutes ago" within the hour, "04:29" later today,
 * "Dec 14" this year, "Dec 14, 2025" before. "" when it is no time.
 */
export function shortTime(when: When, now: number, locale: string): string {
  const date = toDate(when);
  if (!date) return "";
  const age = now - date.getTime();
  // A clock a little ahead of the platform's must not make a fresh time read as the future.
  if (age > -60_000 && age < HOUR_MS) {
    const minutes = Math.max(0, Math.floor(age / 60_000));
    const format = relativeFormat(locale);
    return minutes === 0 ? format.format(0, "second") : format.format(-minutes, "minute");
  }
  return pointInTime(date, now, locale);
}

/**
 * A time that a sentence puts after "since" or "as of": "04:29" today, else the date
 * ("Dec 14", or "Dec 14, 2025" before this year). "" when it is no time.
 */
export function sinceTime(when: When, now: number, locale: string): string {
  const date = toDate(when);
  return date ? pointInTime(date, now, locale) : "";
}

function pointInTime(date: Date, now: number, locale: string): string {
  const today = new Date(now);
  return sameDay(date, today) ? clockTime(date, locale) : dateText(date, today, locale);
}

/** A day's heading between messages: "Today", "Yesterday", else "Monday, December 14" (with the year when not this one). */
export function dayLabel(when: When, now: number, locale: string): string {
  const date = toDate(when);
  if (!date) return "";
  const today = new Date(now);
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  const near = sameDay(date, today) ? 0 : sameDay(date, yesterday) ? -1 : null;
  if (near !== null) {
    const word = relativeFormat(locale).format(near, "day");
    return word.charAt(0).toLocaleUpperCase(locale) + word.slice(1);
  }
  const options: Intl.DateTimeFormatOptions = { weekday: "long", month: "long", day: "numeric" };
  if (date.getFullYear() !== today.getFullYear()) options.year = "numeric";
  const text = dateFormat(locale, options).format(date);
  return text.charAt(0).toLocaleUpperCase(locale) + text.slice(1);
}

/** Whether two times fall on different days where the person is. */
export function differentDays(a: When, b: When): boolean {
  const x = toDate(a);
  const y = toDate(b);
  return !x || !y || !sameDay(x, y);
}

const STEPS: [Intl.RelativeTimeFormatUnit, number][] = [
  ["second", 60],
  ["minute", 60],
  ["hour", 24],
  ["day", 30],
  ["month", 12],
  ["year", Infinity],
];

/**
 * "3 minutes ago" at any distance, for the texts that always read relative: when a tool was
 * allowed and last used, when a computer was last seen, since when a runner runs.
 */
export function relativeTime(iso: string, now: number, locale: string): string {
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return iso;
  let amount = (then - now) / 1000;
  const format = relativeFormat(locale);
  for (const [unit, size] of STEPS) {
    if (Math.abs(amount) < size) return format.format(Math.round(amount), unit);
    amount /= size;
  }
  return format.format(Math.round(amount), "year");
}
