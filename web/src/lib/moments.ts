// The moment of something as the page shows it (see times.ts, which names every date form): apart,
// so that the overview's status, which shows only this form, does not bring the others.
import { intlFormat } from "./intlFormats";

/** A time as the platform or the page hands it over: epoch milliseconds, platform text or a Date. */
export type When = Date | string | number;

export const dateFormat = (locale: string, options: Intl.DateTimeFormatOptions) => intlFormat(Intl.DateTimeFormat, locale, options);

const MOMENT = { dateStyle: "medium", timeStyle: "short", hourCycle: "h23" } as const;

export function toDate(when: When | null | undefined): Date | null {
  // No time, "" and a text that is no time all make an invalid date.
  const date = new Date(when ?? Number.NaN);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** The moment of something: "Dec 15, 2026, 04:29". "" when it is no time. */
export function momentText(when: When | null | undefined, locale: string): string {
  const date = toDate(when);
  return date ? dateFormat(locale, MOMENT).format(date) : "";
}
