import { describe, expect, it, vi } from "vitest";
import { clockTime, dayLabel, differentDays, fullTime, shortTime, sinceTime } from "./times";

// Local times, so the cases hold in any time zone: "now" is Dec 15, 2026, 10:00.
const at = (month: number, day: number, hour: number, minute: number, year = 2026) =>
  new Date(year, month - 1, day, hour, minute).getTime();
const now = at(12, 15, 10, 0);

describe("shortTime", () => {
  it.each([
    ["en", at(12, 15, 10, 0), "now"],
    ["en", at(12, 15, 9, 55), "5 minutes ago"],
    ["es", at(12, 15, 9, 55), "hace 5 minutos"],
    ["pt-BR", at(12, 15, 9, 59), "há 1 minuto"],
    ["en", at(12, 15, 8, 45), "08:45"],
    ["en", at(12, 15, 4, 29), "04:29"],
    ["pt-BR", at(12, 15, 4, 29), "04:29"],
    ["en", at(12, 14, 23, 50), "Dec 14"],
    ["es", at(12, 14, 23, 50), "14 dic"],
    ["en", at(3, 2, 8, 0), "Mar 2"],
    ["en", at(12, 31, 8, 0, 2025), "Dec 31, 2025"],
    ["pt-BR", at(12, 31, 8, 0, 2025), "31 de dez. de 2025"],
    // A platform clock a few seconds ahead of this one.
    ["en", at(12, 15, 10, 0) + 20_000, "now"],
    ["en", "2026-12-15T09:30:00", "30 minutes ago"],
    ["en", "not a time", ""],
  ])("%s %s → %s", (locale, when, text) => {
    expect(shortTime(when, now, locale)).toBe(text);
  });
});

describe("sinceTime", () => {
  it.each([
    ["en", at(12, 15, 9, 58), "09:58"],
    ["en", at(12, 15, 0, 5), "00:05"],
    ["es", at(12, 13, 17, 0), "13 dic"],
    ["en", at(1, 20, 17, 0, 2025), "Jan 20, 2025"],
  ])("%s %s → %s", (locale, when, text) => {
    expect(sinceTime(when, now, locale)).toBe(text);
  });
});

describe("dayLabel", () => {
  it.each([
    ["en", at(12, 15, 0, 1), "Today"],
    ["es", at(12, 15, 23, 59), "Hoy"],
    ["en", at(12, 14, 23, 59), "Yesterday"],
    ["pt-BR", at(12, 14, 0, 0), "Ontem"],
    ["en", at(12, 13, 12, 0), "Sunday, December 13"],
    ["es", at(12, 13, 12, 0), "Domingo, 13 de diciembre"],
    ["en", at(12, 31, 12, 0, 2025), "Wednesday, December 31, 2025"],
  ])("%s %s → %s", (locale, when, text) => {
    expect(dayLabel(when, now, locale)).toBe(text);
  });

  it("finds yesterday across a month's start", () => {
    expect(dayLabel(at(11, 30, 18, 0), at(12, 1, 9, 0), "en")).toBe("Yesterday");
  });
});

describe("the tooltip and day changes", () => {
  it("the tooltip gives the full date and time, with the year", () => {
    expect(fullTime(at(12, 15, 4, 29), "en")).toBe("Dec 15, 2026, 04:29");
    expect(fullTime("garbage", "en")).toBe("");
  });

  it.each([
    [at(12, 15, 0, 0), at(12, 15, 23, 59), false],
    [at(12, 14, 23, 59), at(12, 15, 0, 0), true],
    [at(12, 15, 8, 0), at(12, 15, 8, 0, 2025), true],
  ])("%s and %s on different days: %s", (a, b, different) => {
    expect(differentDays(a, b)).toBe(different);
  });
});

describe("formats", () => {
  it("are made once per language and options, not once per time shown", () => {
    const made = vi.spyOn(Intl, "DateTimeFormat");
    try {
      const texts = new Set<string>();
      // What a chat of 500 messages asks while it loads: a time and a tooltip each.
      for (let i = 0; i < 500; i++) {
        texts.add(clockTime(at(12, 15, 0, 0) + i * 60_000, "es"));
        fullTime(at(12, 15, 0, 0) + i * 60_000, "es");
      }
      expect(texts.size).toBe(500);
      expect(made.mock.calls.length).toBeLessThanOrEqual(2);
    } finally {
      made.mockRestore();
    }
  });
});
