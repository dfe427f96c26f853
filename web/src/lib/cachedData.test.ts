// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { clearCachedData, matchesPattern, readInventory } from "./cachedData";
import { storage } from "./storage";

beforeEach(() => localStorage.clear());

describe("cached data", () => {
  it.each([
    ["nav.org1", "nav.", true],
    ["nav", "nav.", false],
    ["desktop.appearance", "desktop.appearance", true],
    ["desktop.appearanceX", "desktop.appearance", false],
  ])("%s against %s", (key, pattern, match) => {
    expect(matchesPattern(key, pattern)).toBe(match);
  });

  it("sums UTF-8 sizes per pattern and clears only matching keys", async () => {
    localStorage.setItem("nav.a", "ção"); // 5 bytes
    localStorage.setItem("nav.b", "x");
    localStorage.setItem("desktop.locale", "en");
    localStorage.setItem("app.mode", "tickets");
    const inventory = await readInventory();
    expect(inventory.lines).toEqual([{ pattern: "nav.", keys: 2, bytes: 6 }]);
    expect(inventory.totalBytes).toBe(6);
    expect(await clearCachedData()).toEqual({ removed: 2 });
    expect(storage.keys().sort()).toEqual(["app.mode", "desktop.locale"]);
    expect(await clearCachedData()).toEqual({ removed: 0 });
  });

  it("storage failures read as absent and writes are ignored", () => {
    const original = Storage.prototype.getItem;
    Storage.prototype.getItem = () => {
      throw new Error("denied");
    };
    try {
      expect(storage.get("x")).toBeNull();
      expect(storage.getJson("x", { d: 1 })).toEqual({ d: 1 });
    } finally {
      Storage.prototype.getItem = original;
    }
    localStorage.setItem("j", "{not json");
    expect(storage.getJson("j", [])).toEqual([]);
  });
});
