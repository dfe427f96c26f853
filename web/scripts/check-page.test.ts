import { describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript module without types
import { bundleProblems, pageProblems, startupProblems, startupScripts } from "./check-page.mjs";

describe("page policy check", () => {
  it.each([
    ['<script type="module" crossorigin src="/assets/index-1.js"></script>', []],
    ["<script>alert(1)</script>", ["inline script: alert(1)", "a script without src"]],
    ['<script src="https://cdn.example/x.js"></script>', ["a script outside /assets/: https://cdn.example/x.js"]],
    ['<body onload="go()">', ["inline event handler: onload"]],
    ['<a href="javascript:void 0">x</a>', ["a javascript: address"]],
  ])("%s", (html, problems) => {
    expect(pageProblems(html)).toEqual(problems);
  });

  it("finds eval and new Function in a bundle", () => {
    expect(bundleProblems("const a = 1; evaluate(a)")).toEqual([]);
    expect(bundleProblems("x=eval (s); y=new Function ('a')")).toEqual(["eval", "new Function"]);
  });
});

describe("start-up JavaScript", () => {
  // A page whose entry imports one chunk statically (itself importing another) and one with import().
  const files: Record<string, string> = {
    "assets/index-1.js": 'import{a}from"./a-1.js";import"./b-1.js";const l=()=>import("./late-1.js");',
    "assets/a-1.js": 'export*from"./shared-1.js";export const a=1;',
    "assets/b-1.js": "console.log(1);",
    "assets/shared-1.js": "export const s=2;",
    "assets/late-1.js": 'import{a}from"./a-1.js";export const late=a;',
    "assets/preloaded-1.js": "export const p=3;",
  };
  const html =
    '<script type="module" crossorigin src="/assets/index-1.js"></script><link rel="modulepreload" crossorigin href="/assets/preloaded-1.js">';
  const scripts: [string, number][] = startupScripts(html, (name: string) => files[name]);

  it("counts the entry, its module preloads and their static imports, not what import() loads", () => {
    expect(scripts.map(([name]) => name).sort()).toEqual([
      "assets/a-1.js",
      "assets/b-1.js",
      "assets/index-1.js",
      "assets/preloaded-1.js",
      "assets/shared-1.js",
    ]);
    expect(Object.fromEntries(scripts)["assets/index-1.js"]).toBe(files["assets/index-1.js"].length);
  });

  it("holds the first screen to 266,400 bytes", () => {
    expect(
      startupProblems([
        ["assets/index-1.js", 266_000],
        ["assets/a-1.js", 400],
      ]),
    ).toEqual([]);
    expect(
      startupProblems([
        ["assets/index-1.js", 266_000],
        ["assets/a-1.js", 401],
      ]),
    ).toEqual(["the first screen waits for 266401 bytes of JavaScript, more than 266400 (assets/index-1.js 266000, assets/a-1.js 401)"]);
  });
});
