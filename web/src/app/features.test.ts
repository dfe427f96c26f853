import { existsSync, readdirSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Feature } from "../services/feature";
import { mergeViews } from "../services/views";
import { FIRST_FEATURES } from "./features";
import { LATE_FEATURES } from "./lateFeatures";
import { firstViews, lateViews, views } from "./views";

const features: readonly Feature[] = [...FIRST_FEATURES, ...LATE_FEATURES];

describe("the list of features", () => {
  const folder = new URL("../features/", import.meta.url);
  const withEntry = readdirSync(folder).filter((name) => existsSync(new URL(`${name}/feature.ts`, folder)));

  it("lists every feature folder's entry once, under its folder's name", () => {
    expect(features.map((f) => f.name).sort()).toEqual(withEntry.sort());
  });

  it("gives every folder with texts or views an entry that names them", () => {
    for (const name of readdirSync(folder)) {
      const entry = features.find((f) => f.name === name);
      if (existsSync(new URL(`${name}/messages.ts`, folder))) expect(entry?.texts, name).toBeDefined();
      if (existsSync(new URL(`${name}/views.ts`, folder))) expect(entry?.views, name).toBeDefined();
    }
  });

  it("registers every entry's views, the first features' as they are and the others' waiting for them", () => {
    expect(firstViews).toEqual((FIRST_FEATURES as readonly Feature[]).flatMap((f) => (f.views ? [f.views] : [])));
    expect(lateViews).toEqual((LATE_FEATURES as readonly Feature[]).flatMap((f) => (f.views ? [f.views] : [])));
    const direct = mergeViews(...features.map((f) => f.views ?? {}));
    for (const part of ["sections", "modes", "targets", "settings", "panels"] as const) {
      expect(Object.keys(views[part]).sort(), part).toEqual(Object.keys(direct[part]).sort());
      for (const [key, view] of Object.entries(views[part])) {
        const own = direct[part][key as never] as { load(): Promise<unknown> } | undefined;
        const waits = lateViews.some((r) => Object.values(r[part] ?? {}).includes(own as never));
        // A later feature's view is its own view behind the wait; it loads the same module.
        expect(view === own, `${part}.${key}`).toBe(!waits);
        expect(view?.load, `${part}.${key}`).toBe(own?.load);
      }
    }
  });
});
