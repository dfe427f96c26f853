import { describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript module without types
import * as check from "./check-page.mjs";

const { bundleProblems, pageProblems, signedInProblems, signedInScripts, signedOutProblems, startupProblems, startupScripts } = check;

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

describe("a signed-in start's JavaScript", () => {
  // The entry loads the signed-in work with import(); it loads the shell, which loads the first
  // view; the entry's other import() (a view opened later) and the view's own are not followed.
  const files: Record<string, string> = {
    "assets/index-1.js": 'import"./react-1.js";const w=()=>import("./signedIn-1.js"),o=()=>import("./Other-1.js");',
    "assets/react-1.js": "export const r=1;",
    "assets/signedIn-1.js": 'import{r}from"./react-1.js";import"./decode-1.js";const s=()=>import( "./Shell-1.js" );',
    "assets/decode-1.js": "export const d=2;",
    "assets/Shell-1.js": 'import"./menu-1.js";const v=()=>import("./Overview-1.js");',
    "assets/menu-1.js": "export const m=3;",
    "assets/Overview-1.js": 'const later=()=>import("./Chart-1.js");',
    "assets/Other-1.js": "export const o=4;",
    "assets/Chart-1.js": "export const c=5;",
  };
  const html = '<script type="module" crossorigin src="/assets/index-1.js"></script>';
  const read = (name: string) => files[name];

  it("follows the named import()s and their static imports, nothing else", () => {
    const { scripts, missing } = signedInScripts(html, read, ["signedIn", "Shell", "Overview"]);
    expect(scripts.map(([name]: [string, number]) => name).sort()).toEqual([
      "assets/Overview-1.js",
      "assets/Shell-1.js",
      "assets/decode-1.js",
      "assets/index-1.js",
      "assets/menu-1.js",
      "assets/react-1.js",
      "assets/signedIn-1.js",
    ]);
    expect(missing).toEqual([]);
  });

  it("names a chunk of the path it never reached", () => {
    const found = signedInScripts(html, read, ["signedIn", "Shell", "Overview", "Board"]);
    expect(found.missing).toEqual(["Board"]);
    expect(signedInProblems(found, 1_000_000)).toEqual([
      "a signed-in start's Board chunk is not reached from the entry: check-page.mjs names the path",
    ]);
  });

  it("names the sign-in's chunk a signed-in start would wait for", () => {
    const scripts = ["index-1.js", "browserSignInish.js", "signedIn-1.js", "browserSignIn-1.js"].map((name): [string, number] => [
      `assets/${name}`,
      1,
    ]);
    expect(signedInProblems({ scripts, missing: [] })).toEqual([
      "a signed-in start waits for assets/browserSignIn-1.js, which only a sign-in needs",
    ]);
  });

  it("holds a signed-in start's first view to its bound", () => {
    const at = (bytes: number) => ({
      scripts: [["assets/index-1.js", 300_000] as [string, number], ["assets/Shell-1.js", bytes]],
      missing: [],
    });
    expect(signedInProblems(at(33_000))).toEqual([]);
    expect(signedInProblems(at(33_001))).toEqual([
      "a signed-in start's first view waits for 333001 bytes of JavaScript, more than 333000 (assets/index-1.js 300000, assets/Shell-1.js 33001)",
    ]);
  });
});

describe("the sign-in screen's JavaScript", () => {
  it("names the signed-in window's chunks the first screen would wait for", () => {
    const first = (...names: string[]) => names.map((name): [string, number] => [`assets/${name}`, 1]);
    expect(signedOutProblems(first("index-1.js", "SignIn-1.js", "Shellish.js", "composeX-1.js"))).toEqual([]);
    expect(
      signedOutProblems(first("index-1.js", "compose-1.js", "composeFirst-1.js", "Shell-1.js", "signedIn-1.js", "Overview-1.js")),
    ).toEqual([
      "the sign-in screen waits for assets/compose-1.js, which only a signed-in window needs",
      "the sign-in screen waits for assets/composeFirst-1.js, which only a signed-in window needs",
      "the sign-in screen waits for assets/Shell-1.js, which only a signed-in window needs",
      "the sign-in screen waits for assets/signedIn-1.js, which only a signed-in window needs",
      "the sign-in screen waits for assets/Overview-1.js, which only a signed-in window needs",
    ]);
  });
});
