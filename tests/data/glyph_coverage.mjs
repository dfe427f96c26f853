// Every character the interface writes has a font on this machine that the page's font stack
// reaches: a character no font of the stack has shows as an empty box. The fonts are those the
// install script puts in place; the stack is --font-ui in web/src/styles.css.
//   node glyph_coverage.mjs <repository folder>
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";

const repo = process.argv[2];
const css = readFileSync(path.join(repo, "web/src/styles.css"), "utf8");
// The families a stack of styles.css names, in order.
const stackOf = (name) =>
  new RegExp(`--${name}:([^;]+);`)
    .exec(css)[1]
    .split(",")
    .map((f) => f.trim().replace(/^"|"$/g, ""));
const stack = stackOf("font-ui");
// The generic families are what fontconfig makes of them here (the engine's name for the desktop's
// font gives the toolkit's font, which is fontconfig's sans-serif where nothing else is set).
const generic = new Set(["system-ui", "sans-serif", "-apple-system", "-webkit-system-font"]);
const families = new Set(stack.filter((f) => !generic.has(f)));
for (const g of ["system-ui", "sans-serif"]) families.add(execFileSync("fc-match", [g, "family"], { encoding: "utf8" }).trim());

function* sources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "test") yield* sources(full);
    } else if (/\.(ts|tsx|css)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) {
      yield full;
    }
  }
}

// Joiners and presentation selectors have no glyph of their own.
const invisible = new Set([0x200d, 0xfe0e, 0xfe0f]);
const seen = new Map();
for (const file of sources(path.join(repo, "web/src"))) {
  for (const ch of readFileSync(file, "utf8")) {
    const cp = ch.codePointAt(0);
    if (cp < 0x80 || invisible.has(cp) || /\s/u.test(ch) || seen.has(cp)) continue;
    seen.set(cp, path.relative(repo, file));
  }
}

// Every family a stack names is one this machine has: the engine searches again for one it lacks
// each time it looks for a glyph, thousands of times before a signed-in start's first view.
const keywords = new Set([...generic, "monospace"]);
const installed = new Set(
  execFileSync("fc-list", [":", "family"], { encoding: "utf8" }).split("\n").flatMap((line) => line.split(",")).map((f) => f.trim()),
);
const lacking = [...stack, ...stackOf("font-mono")].filter((f) => !keywords.has(f) && !installed.has(f));
if (lacking.length) {
  console.error(`The font stacks name families this machine lacks: ${lacking.join(", ")}`);
  process.exit(1);
}

const missing = [];
for (const [cp, file] of seen) {
  const hex = cp.toString(16);
  const having = execFileSync("fc-list", [`:charset=${hex}`, "family"], { encoding: "utf8" })
    .split("\n").flatMap((line) => line.split(",")).map((f) => f.trim()).filter(Boolean);
  if (!having.some((f) => families.has(f))) missing.push(`U+${hex.toUpperCase().padStart(4, "0")} ${String.fromCodePoint(cp)} (${file})`);
}
if (missing.length) {
  console.error(`No font of the stack (${[...families].join(", ")}) has:\n  ${missing.join("\n  ")}`);
  process.exit(1);
}
console.log(`${seen.size} characters, each in a font of the stack`);
