import { afterEach, describe, expect, it } from "vitest";
import { asBrowser, installFakeBridge } from "../../test/setup";
import { buildMonthToDate, monthToDateFileName, saveAndReport, statementFileName, toCsv, utf8Bytes } from "./downloads";

afterEach(() => asBrowser());

describe("billing downloads", () => {
  it("names the files", () => {
    expect(statementFileName("ab12cd34-ef56-7890-aaaa-bbbbccccdddd", "2026-11", 3, "pdf")).toBe("merovant-usage-ab12cd34-2026-11-v3.pdf");
    expect(monthToDateFileName(null, "2026-12")).toBe("merovant-usage--2026-12-to-date.csv");
  });

  it.each([
    ["plain", "plain"],
    ['say "hi", now', '"say ""hi"", now"'],
    ["two\nlines", '"two\nlines"'],
    [null, ""],
    [12.5, "12.5"],
  ])("writes %j as %j", (value, cell) => {
    expect(toCsv(["v"], [{ v: value }])).toBe(`v\r\n${cell}`);
  });

  it("joins lines with CR LF and no final break; missing columns are empty", () => {
    expect(toCsv(["a", "b"], [{ a: 1 }, { a: 2, b: 3 }])).toBe("a,b\r\n1,\r\n2,3");
  });

  it("pages 5,000 rows at a time with the returned period, up to the total", async () => {
    const asked: unknown[] = [];
    const result = await buildMonthToDate(async (data) => {
      asked.push(data);
      return { columns: ["n"], rows: [{ n: data.offset }], total: 12_000, period: "2026-12" };
    });
    expect(asked).toEqual([
      { offset: 0, limit: 5000 },
      { offset: 5000, limit: 5000, period: "2026-12" },
      { offset: 10000, limit: 5000, period: "2026-12" },
    ]);
    expect(result.rows).toHaveLength(3);
  });

  it("stops at 200,000 rows", async () => {
    let calls = 0;
    await buildMonthToDate(async () => {
      calls++;
      return { columns: [], rows: [], total: 1_000_000, period: "p" };
    });
    expect(calls).toBe(40);
  });

  it.each([
    ["saved", () => "/tmp/x.csv", [["success", "Saved to /tmp/x.csv"]]],
    ["cancelled", () => null, []],
    [
      "failed",
      () => {
        throw "the file is too large to save";
      },
      [["error", "the file is too large to save"]],
    ],
  ])("%s", async (_n, answer, toasts) => {
    const bridge = installFakeBridge();
    bridge.command("save_download", answer as () => string | null);
    const seen: string[][] = [];
    await saveAndReport("x.csv", async () => utf8Bytes("a"), {
      success: (t) => seen.push(["success", t]),
      error: (t) => seen.push(["error", t]),
    });
    expect(seen).toEqual(toasts);
  });
});
