import { describe, expect, it } from "vitest";
import { searchScore } from "./search";

const item = (title: string, subtitle = "", keywords: string[] = []) => ({ title, subtitle, keywords });

describe("search score", () => {
  it.each<[string, ReturnType<typeof item>, number]>([
    ["release", item("Release"), 1000],
    ["rel", item("Release notes"), 800 - 13],
    ["notes", item("Release notes"), 600 - 13],
    ["api", item("rapid-fire"), 400 - 10],
    ["api", item("Sync/api tokens"), 600 - 15],
    ["ana", item("Deploy", "ana@x.example"), 300],
    ["ana", item("Deploy", "", ["banana"]), 200],
    ["deploy prod", item("Deploy app", "to prod"), 150],
    ["dpy", item("Deploy"), 50 - 6],
    ["q", item("Build"), 0],
    ["xyz", item("Deploy"), 0],
    ["acao", item("Ação"), 1000],
    ["", item("Anything"), 1],
    // The start of one of the title's words, not its end.
    ["not", item("Release notes"), 600 - 13],
    ["ease", item("Release notes"), 400 - 13],
    ["ana", item("Build", "deploy", ["anaconda"]), 300],
    // Every word must be found somewhere, each letter once in turn.
    ["deploy xyz", item("Deploy app"), 0],
    ["dy", item("Deploy"), 50 - 6],
    ["aa", item("Banner"), 0],
    // Blanks the person typed around or between words.
    ["deploy ", item("Deploy"), 1000],
    ["  deploy   prod ", item("Deploy app", "to prod"), 150],
    ["   ", item("Anything"), 1],
  ])("%j against %j scores %i", (query, it_, score) => {
    expect(searchScore(it_, query)).toBe(score);
  });
});
