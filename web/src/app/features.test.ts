import { existsSync, readdirSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { features } from "./features";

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
});
