import { describe, expect, it } from "vitest";
import { LocalCopies } from "./localCopies";

function copies(keep = 2) {
  const made: string[] = [];
  const revoked: string[] = [];
  const loads: string[] = [];
  const urls = {
    create: () => (made.push(`blob:${made.length + 1}`), `blob:${made.length}`),
    revoke: (url: string) => void revoked.push(url),
  };
  const store = new LocalCopies(urls, keep);
  const show = (key: string, load: () => Promise<Blob> = async () => new Blob([key])) =>
    store.acquire(key, () => (loads.push(key), load()));
  return { store, show, made, revoked, loads };
}

describe("local copies of shown images", () => {
  it("loads an image once for all its views and revokes it only after newer ones let go", async () => {
    const { show, revoked, loads } = copies(2);
    const a1 = show("a");
    const a2 = show("a");
    expect(await a1.copy).toBe(await a2.copy);
    a1.release();
    a1.release(); // twice is once
    expect(revoked).toEqual([]);
    a2.release();
    // Let go but among the last 2: shown again from the same copy.
    const again = show("a");
    expect(await again.copy).toBe("blob:1");
    again.release();
    for (const key of ["b", "c"]) {
      const held = show(key);
      await held.copy;
      held.release();
    }
    expect(revoked).toEqual(["blob:1"]);
    expect(loads).toEqual(["a", "b", "c"]);
    // Still shown: never revoked, however many are let go.
    const kept = show("d");
    await kept.copy;
    for (const key of ["e", "f", "g"]) show(key).release();
    await new Promise((r) => setTimeout(r, 0));
    expect(revoked).not.toContain(await kept.copy);
  });

  it("revokes every copy when the room stops, and makes none for a load that ends after", async () => {
    const { store, show, made, revoked } = copies();
    const shown = show("a");
    await shown.copy;
    let finish: (b: Blob) => void = () => {};
    const late = show("b", () => new Promise((resolve) => (finish = resolve)));
    store.clear();
    expect(revoked).toEqual(["blob:1"]);
    finish(new Blob(["b"]));
    await expect(late.copy).rejects.toThrow();
    expect([made, store.size]).toEqual([["blob:1"], 0]);
  });

  it("tries a failed image again for the next view", async () => {
    const { show, loads } = copies();
    await expect(show("a", () => Promise.reject(new Error("offline"))).copy).rejects.toThrow("offline");
    expect(await show("a").copy).toBe("blob:1");
    expect(loads).toEqual(["a", "a"]);
  });
});
