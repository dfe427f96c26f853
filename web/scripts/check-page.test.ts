import { describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript module without types
import { bundleProblems, pageProblems } from "./check-page.mjs";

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
