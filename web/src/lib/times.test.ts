import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { ageText, clockTime, dayText, differentDays, machineTime, momentText, relativeTime } from "./times";

// The tests run three hours behind UTC (vite.config.ts): 03:30 UTC on Dec 15 is 00:30 on Dec 15,
// 02:59 UTC is still Dec 14 where the person is.
const NOW = Date.parse("2026-12-15T13:00:00Z"); // 10:00 where the person is

describe("a day reads as the short date, a moment as the medium date with the 24-hour time", () => {
  it.each([
    ["en", "2026-12-15T03:30:00Z", "12/15/26", "Dec 15, 2026, 00:30"],
    ["es", "2026-12-15T03:30:00Z", "15/12/26", "15 dic 2026, 0:30"],
    ["pt-BR", "2026-12-15T03:30:00Z", "15/12/2026", "15 de dez. de 2026, 00:30"],
    // The person's day, not the UTC one.
    ["en", "2026-12-15T02:59:00Z", "12/14/26", "Dec 14, 2026, 23:59"],
    // Today, a minute ago: still the date, with its year, not "1 minute ago" or "09:59".
    ["en", "2026-12-15T12:59:00Z", "12/15/26", "Dec 15, 2026, 09:59"],
    ["pt-BR", "2026-12-15T12:59:00Z", "15/12/2026", "15 de dez. de 2026, 09:59"],
    // Another month with the same day number, another year.
    ["es", "2026-11-15T13:00:00Z", "15/11/26", "15 nov 2026, 10:00"],
    ["en", "2025-12-15T20:05:00Z", "12/15/25", "Dec 15, 2025, 17:05"],
    // Epoch milliseconds and Dates as the page holds them.
    ["en", Date.parse("2026-01-02T15:04:00Z"), "1/2/26", "Jan 2, 2026, 12:04"],
    ["es", new Date("2026-01-02T15:04:00Z"), "2/1/26", "2 ene 2026, 12:04"],
  ])("%s %s → %s / %s", (locale, when, day, moment) => {
    expect(dayText(when, locale)).toBe(day);
    expect(momentText(when, locale)).toBe(moment);
  });

  it.each([["not a time"], [""], [null], [undefined], [Number.NaN]])("%s is no date: nothing is shown", (when) => {
    expect(dayText(when, "en")).toBe("");
    expect(momentText(when, "en")).toBe("");
    expect(clockTime(when, "en")).toBe("");
    expect(relativeTime(when, NOW, "en")).toBe("");
    expect(ageText(when, NOW, "en")).toBe("");
    expect(machineTime(when)).toBe("");
  });

  it.each([
    ["en", "2026-12-15T03:05:00Z", "00:05"],
    ["es", "2026-12-15T03:05:00Z", "00:05"],
    ["pt-BR", "2026-12-14T23:45:00Z", "20:45"],
  ])("the time of day alone (%s %s → %s)", (locale, when, text) => {
    expect(clockTime(when, locale)).toBe(text);
  });
});

describe("relativeTime", () => {
  const ago = (ms: number) => new Date(NOW - ms).toISOString();
  const S = 1000;
  const M = 60 * S;
  const H = 60 * M;
  const D = 24 * H;
  it.each([
    ["en", ago(0), "now"],
    ["en", ago(20 * S), "20 seconds ago"],
    // Below a unit's end, but rounding up to it: the next unit.
    ["en", ago(59.6 * S), "1 minute ago"],
    ["en", ago(3 * M), "3 minutes ago"],
    ["es", ago(3 * M), "hace 3 minutos"],
    ["pt-BR", ago(3 * M), "há 3 minutos"],
    ["en", ago(59.6 * M), "1 hour ago"],
    ["en", ago(5 * H), "5 hours ago"],
    ["en", ago(23.6 * H), "yesterday"],
    ["es", ago(30 * H), "ayer"],
    ["pt-BR", ago(30 * H), "ontem"],
    ["en", ago(3 * D), "3 days ago"],
    ["en", ago(29.6 * D), "last month"],
    ["en", ago(95 * D), "3 months ago"],
    ["es", ago(95 * D), "hace 3 meses"],
    ["en", ago(800 * D), "2 years ago"],
    ["pt-BR", ago(800 * D), "há 2 anos"],
    // A platform clock a little ahead of this one.
    ["en", new Date(NOW + 20 * S).toISOString(), "in 20 seconds"],
    ["en", "2026-12-15T09:57:00-03:00", "3 minutes ago"],
  ])("%s %s → %s", (locale, when, text) => {
    expect(relativeTime(when, NOW, locale)).toBe(text);
  });
});

describe("ageText", () => {
  it.each([
    ["en", "2026-12-15T12:57:00Z", "3m ago"],
    ["en", "2026-12-15T12:01:00Z", "59m ago"],
    ["en", "2026-12-15T12:00:00Z", "1h ago"],
    ["es", "2026-12-15T08:00:00Z", "hace 5 h"],
    ["pt-BR", "2026-12-13T13:00:00Z", "anteontem"],
    ["en", "2026-12-10T13:00:00Z", "5d ago"],
    // A time ahead of this clock reads as now, never as the future.
    ["en", "2026-12-15T13:05:00Z", "this minute"],
  ])("%s %s → %s", (locale, since, text) => {
    expect(ageText(since, NOW, locale)).toBe(text);
  });
});

describe("differentDays", () => {
  it.each([
    ["2026-12-15T03:00:00Z", "2026-12-16T02:59:00Z", false],
    ["2026-12-15T02:59:00Z", "2026-12-15T03:00:00Z", true],
    // The same day number of another month, and of another year.
    ["2026-11-15T13:00:00Z", "2026-12-15T13:00:00Z", true],
    ["2025-12-15T13:00:00Z", "2026-12-15T13:00:00Z", true],
    // A time that is none is no day of the other's.
    ["not a time", "2026-12-15T13:00:00Z", true],
    ["2026-12-15T13:00:00Z", "", true],
  ])("%s and %s: %s", (a, b, different) => {
    expect(differentDays(a, b)).toBe(different);
  });
});

describe("formats", () => {
  it("are made once per language and form, not once per time shown", () => {
    const made = vi.spyOn(Intl, "DateTimeFormat");
    try {
      const texts = new Set<string>();
      // What a chat of 500 messages asks while it loads: a moment each and a day's heading.
      for (let i = 0; i < 500; i++) {
        texts.add(momentText(NOW + i * 60_000, "es"));
        dayText(NOW + i * 60_000, "es");
      }
      expect(texts.size).toBe(500);
      expect(made.mock.calls.length).toBeLessThanOrEqual(2);
    } finally {
      made.mockRestore();
    }
  });

  it("no other module formats a date its own way", () => {
    // Every date goes through this module (and the moment's form it keeps apart), so that the page reads one way.
    const src = join(__dirname, "..");
    const own = /toLocale(Date|Time)?String\(|Intl\.(DateTimeFormat|RelativeTimeFormat)|\bDateTimeFormat\(|\bRelativeTimeFormat\(/;
    const files = (dir: string): string[] =>
      readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        return statSync(path).isDirectory() ? files(path) : /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
      });
    const offenders = files(src)
      .filter((path) => !["lib/times.ts", "lib/moments.ts", "lib/intlFormats.ts"].includes(relative(src, path)))
      .filter((path) => own.test(readFileSync(path, "utf8")))
      .map((path) => relative(src, path));
    expect(offenders).toEqual([]);
  });
});
