import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript module without types
import { cppFunctions, lineCount, measure, PARTS, tsFunctions } from "./sizes.mjs";

type Found = { name: string; line: number; lines: number };

const FIXTURE = `import { memo, useCallback } from "react";

export function Board({ rows }: { rows: string[] }) {
  const open = useCallback(() => {
    console.log("open");
  }, []);
  return rows.map((r) => {
    return r + open;
  });
}

export const Row = memo(function Row() {
  return null;
});

export const Cell = memo(() => null);

const helpers = {
  pick(a: number) {
    return a;
  },
  drop: (a: number) => a,
};

export class Store {
  private list: number[] = [];
  constructor(private size: number) {
    this.list = [];
  }
  get count(): number {
    return this.list.length;
  }
  add(x: number): void;
  add(x: number, y?: number): void {
    this.list.push(x, y ?? 0);
  }
  clear = () => {
    this.list = [];
  };
}

setTimeout(() => {
  helpers.pick(1);
}, 10);

export default () => {
  return 1;
};
`;

const byName = (found: Found[]) => Object.fromEntries(found.map((f) => [f.name, [f.line, f.lines]]));

describe("TypeScript functions", () => {
  it("lists every named function with its first line and line count, and leaves anonymous callbacks in the one around them", () => {
    expect(byName(tsFunctions("fixture.tsx", FIXTURE))).toEqual({
      Board: [3, 8],
      open: [4, 3],
      Row: [12, 3],
      Cell: [16, 1],
      "helpers.pick": [19, 3],
      "helpers.drop": [22, 1],
      "Store.constructor": [27, 3],
      "Store.count": [30, 3],
      "Store.add": [34, 3],
      "Store.clear": [37, 3],
      default: [46, 3],
    });
  });

  it.each([
    ["", 0],
    ["one", 1],
    ["one\n", 1],
    ["one\ntwo", 2],
    ["one\n\ntwo\n", 3],
  ])("%j counts %i lines", (text, lines) => {
    expect(lineCount(text)).toBe(lines);
  });
});

describe("a tree's measures", () => {
  let root: string;
  afterEach(() => fs.rmSync(root, { recursive: true, force: true }));

  const write = (file: string, text: string) => {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    fs.writeFileSync(path.join(root, file), text);
  };
  const fn = (name: string, body: number) => `export function ${name}() {\n${"  f();\n".repeat(body)}}\n`;

  it("keeps the page's sources without tests, and lists the ten longest files and functions, longest first", () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), "sizes-"));
    for (let i = 1; i <= 12; i++) write(`web/src/lib/f${String(i).padStart(2, "0")}.ts`, fn(`f${i}`, i));
    write("web/src/app/View.tsx", `export const View = () => (\n  <div />\n);\n`);
    write("web/src/lib/f01.test.ts", fn("longTest", 100));
    write("web/src/test/harness.ts", fn("longHarness", 100));
    write("web/src/features/x/test/helper.ts", fn("longHelper", 100));
    write("web/src/vite-env.d.ts", "/// <reference types='vite/client' />\n".repeat(200));
    const m = measure(root, PARTS[1]);
    expect(m).toMatchObject({ fileCount: 13, totalLines: 12 * 2 + (12 * 13) / 2 + 3, functionCount: 13 });
    expect(m.files.map((f: { file: string; lines: number }) => [f.file, f.lines])).toEqual(
      [12, 11, 10, 9, 8, 7, 6, 5, 4, 3].map((i) => [`web/src/lib/f${String(i).padStart(2, "0")}.ts`, i + 2]),
    );
    expect(m.functions.map((f: Found & { file: string }) => [f.name, f.lines])).toEqual(
      [12, 11, 10, 9, 8, 7, 6, 5, 4, 3].map((i) => [`f${i}`, i + 2]),
    );
  });
});

const hasCtags = spawnSync("ctags", ["--version"], { encoding: "utf8" }).stdout?.includes("Universal Ctags") ?? false;

describe("C++ functions", () => {
  let root: string;
  afterEach(() => fs.rmSync(root, { recursive: true, force: true }));

  it.skipIf(!hasCtags)("lists free functions and members, in class or out of it, with lambdas inside their function", () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), "sizes-"));
    fs.mkdirSync(path.join(root, "src/area"), { recursive: true });
    fs.writeFileSync(
      path.join(root, "src/area/thing.cpp"),
      `namespace vistrel::area {
namespace {
int helper(int x) {
    return x;
}
} // namespace

class Thing {
public:
    int inline_member() const {
        return 1;
    }
    int outside(int x);
};

int Thing::outside(int x) {
    auto twice = [](int y) {
        return y * 2;
    };
    return twice(x);
}
} // namespace vistrel::area
`,
    );
    const found = cppFunctions(root, "src") as (Found & { file: string })[];
    expect(Object.fromEntries(found.map((f) => [f.name, [f.file, f.line, f.lines]]))).toEqual({
      "area::helper": ["src/area/thing.cpp", 3, 3],
      "area::Thing::inline_member": ["src/area/thing.cpp", 10, 3],
      "area::Thing::outside": ["src/area/thing.cpp", 16, 6],
    });
  });
});
