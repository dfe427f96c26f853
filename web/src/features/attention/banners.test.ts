// Which Needs-you items become banners: new or worse urgent items, criticals alone, warnings
// together, only criticals in quiet hours; and the quiet hours themselves.
import { describe, expect, it } from "vitest";
import { diffAnnounced, inQuietHours, planBanners, type Announced } from "./banners";
import type { AttentionItem, Severity } from "./model";
import { normalizeQuiet } from "./prefs";

const item = (id: string, severity: Severity, text = `text ${id}`): AttentionItem => ({
  id,
  severity,
  text,
  detail: null,
  since: null,
  count: null,
  label: "",
  action: null,
});
const at = (hh: number, mm: number) => new Date(2024, 4, 1, hh, mm);
const on = { banners: true, quiet: false };

describe("quiet hours", () => {
  it.each([
    ["22:00", "08:00", at(23, 30), true],
    ["22:00", "08:00", at(7, 59), true],
    ["22:00", "08:00", at(8, 0), false],
    ["22:00", "08:00", at(21, 59), false],
    ["22:00", "08:00", at(22, 0), true],
    ["22:00", "08:00", at(22, 30), true],
    ["22:30", "07:45", at(22, 15), false],
    ["22:30", "07:45", at(7, 40), true],
    ["09:00", "17:00", at(9, 0), true],
    ["09:00", "17:00", at(8, 59), false],
    ["09:00", "17:00", at(12, 0), true],
    ["09:00", "17:00", at(17, 0), false],
    ["", "", at(23, 30), false],
    ["22:00", "", at(23, 30), false],
  ])("%s to %s at %s: %s", (quietStart, quietEnd, now, quiet) => {
    expect(inQuietHours({ quietStart, quietEnd }, now)).toBe(quiet);
  });

  it.each([
    ["22:00", "08:00", { quietStart: "22:00", quietEnd: "08:00" }],
    ["08:00", "08:00", { quietStart: "", quietEnd: "" }],
    ["24:00", "08:00", { quietStart: "", quietEnd: "" }],
    ["7:00", "08:00", { quietStart: "", quietEnd: "" }],
    [22, "08:00", { quietStart: "", quietEnd: "" }],
  ])("stored as %s to %s: %o", (start, end, stored) => {
    expect(normalizeQuiet(start, end)).toEqual(stored);
  });
});

describe("banners", () => {
  it("two new warnings and one critical: the critical alone and one summary of two", () => {
    const plan = planBanners({}, [item("c", "critical"), item("w1", "warning"), item("w2", "warning"), item("i", "info")], on);
    expect(plan.banners).toEqual([
      { id: "attention:c", title: "Needs you now", body: "text c" },
      { id: "attention:summary", title: "2 things need you", body: "text w1 · text w2" },
    ]);
    expect(plan.next).toEqual({ c: "critical", w1: "warning", w2: "warning" });
  });

  it("the same in quiet hours: only the critical, and the warnings are never bannered later", () => {
    const items = [item("c", "critical"), item("w1", "warning"), item("w2", "warning")];
    const quiet = planBanners({}, items, { banners: true, quiet: true });
    expect(quiet.banners.map((b) => b.id)).toEqual(["attention:c"]);
    expect(planBanners(quiet.next, items, on).banners).toEqual([]);
  });

  it.each<[string, Announced, AttentionItem[], string[], number?]>([
    ["a warning that became critical is told again", { a: "warning" }, [item("a", "critical")], ["attention:a Needs you now"]],
    ["a critical that became a warning is not", { a: "critical" }, [item("a", "warning")], []],
    ["one new warning has its own banner", {}, [item("w", "warning")], ["attention:w Needs you"]],
    ["info never banners", {}, [item("i", "info"), item("s", "step")], []],
    ["an item that left and came back is told again", {}, [item("a", "warning")], ["attention:a Needs you"]],
    ["the founder queue is never told", {}, [], []],
    [
      "the one critical past the first announcement's limit is still told as critical",
      {},
      [item("c1", "critical"), item("c2", "critical")],
      ["attention:c1 Needs you now", "attention:c2 Needs you now"],
      1,
    ],
  ])("%s", (_n, previous, visible, told, criticalLimit) => {
    expect(planBanners(previous, visible, { ...on, criticalLimit }).banners.map((b) => `${b.id} ${b.title}`)).toEqual(told);
  });

  it("banners off: nothing is told, but what is urgent is remembered", () => {
    const plan = planBanners({}, [item("c", "critical")], { banners: false, quiet: false });
    expect(plan).toEqual({ next: { c: "critical" }, banners: [] });
  });

  it("a first announcement tells at most three criticals on their own; the rest come together", () => {
    const items = ["c1", "c2", "c3", "c4", "c5"].map((id) => item(id, "critical")).concat(item("w", "warning"));
    const plan = planBanners({}, items, { ...on, criticalLimit: 3 });
    expect(plan.banners).toEqual([
      { id: "attention:c1", title: "Needs you now", body: "text c1" },
      { id: "attention:c2", title: "Needs you now", body: "text c2" },
      { id: "attention:c3", title: "Needs you now", body: "text c3" },
      { id: "attention:summary", title: "3 things need you", body: "text c4 · text c5 · text w" },
    ]);
    const four = planBanners({}, items.slice(0, 4), { ...on, criticalLimit: 3 });
    expect(four.banners.map((b) => b.id)).toEqual(["attention:c1", "attention:c2", "attention:c3", "attention:c4"]);
  });

  it("what changed since the last announcement", () => {
    expect(
      diffAnnounced({ a: "warning", b: "critical", gone: "warning" }, [
        item("a", "critical"),
        item("b", "critical"),
        item("n", "warning"),
        item("i", "info"),
      ]),
    ).toEqual({ fresh: [item("a", "critical"), item("n", "warning")], resolved: ["gone"] });
  });
});
