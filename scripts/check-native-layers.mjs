// The native layers point one way. Every `#include "area/…"` is an arrow from the including
// file's area to the named one; in src/ and context/ an arrow may only point to its own area or
// to a lower floor. From the bottom up:
//
//   0  context        values and tables generated from the data in context/ (no code of ours)
//   1  common         plain helpers: logging, JSON, URLs, files, processes, the HTTP client
//   2  framework      the webview layer: windows, IPC, plugins, the platform
//   3  app_context    the compiled-in configuration, the permissions, the embedded web assets
//   4  services       each on its own, none reaching a sibling: the AI tool bridge (mcp,
//                     computer_use, aitools), acp, lima, plim, the shell's native services
//                     (deeplink, notifier, downloads, secure_store, loopback) and the page's
//                     framework plugins (plugins)
//   5  agent runtime  broker and local_engine, over lima
//   6  shell          the desktop integration, over the services and the plugins
//   7  app            the commands and the composition of the program
//   8  main           the entry points
//
// Areas on one floor never include each other: an arrow inside a floor is refused like one
// pointing up. tests/, bench/ and fuzz/ sit above everything and may include any area. An area
// folder the table does not name, an include of an unknown area and a relative include ("../")
// in src/ or context/ are problems too, so no arrow goes unchecked.
// Run: node scripts/check-native-layers.mjs [repository root]; exits 1 on a problem.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

/** From the bottom up; the areas of one floor stand side by side. */
export const FLOORS = [
  ["context"],
  ["common"],
  ["framework"],
  ["app_context"],
  [
    "mcp",
    "computer_use",
    "aitools",
    "acp",
    "lima",
    "plim",
    "deeplink",
    "notifier",
    "downloads",
    "secure_store",
    "loopback",
    "plugins",
  ],
  ["broker", "local_engine"],
  ["shell"],
  ["app"],
  ["main"],
];

/** The folders above every area: they may include anything, and their own helpers. */
const ABOVE = ["tests", "bench", "fuzz"];
const SOURCE = /\.(c|cc|cpp|h|hpp)$/;
const INCLUDE = /^\s*#\s*include\s*"([^"]+)"/;

const floorOf = new Map(FLOORS.flatMap((areas, floor) => areas.map((area) => [area, floor])));

function sources(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs
    .readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && SOURCE.test(entry.name))
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name))
    .sort();
}

/** Checks the tree under `root`; returns the counts and one line per problem. */
export function check(root) {
  const problems = [];
  let files = 0;
  let includes = 0;
  const rel = (file) => path.relative(root, file).split(path.sep).join("/");

  const srcDir = path.join(root, "src");
  const areaDirs = fs.existsSync(srcDir)
    ? fs.readdirSync(srcDir, { withFileTypes: true }).filter((e) => e.isDirectory())
    : [];
  for (const dir of areaDirs) {
    if (!floorOf.has(dir.name)) problems.push(`src/${dir.name}: an area the table does not place`);
  }

  // [file, its area or null for the folders above every area]
  const scanned = [
    ...sources(path.join(root, "context")).map((file) => [file, "context"]),
    ...areaDirs.flatMap((dir) => sources(path.join(srcDir, dir.name)).map((file) => [file, dir.name])),
    ...ABOVE.flatMap((top) => sources(path.join(root, top)).map((file) => [file, null])),
  ];
  for (const [file, area] of scanned) {
    files += 1;
    const lines = fs.readFileSync(file, "utf8").split("\n");
    lines.forEach((line, index) => {
      const match = INCLUDE.exec(line);
      if (!match) return;
      const target = match[1];
      const where = `${rel(file)}:${index + 1}`;
      if (target.startsWith("../")) {
        includes += 1;
        if (area !== null) problems.push(`${where}: "${target}" is relative; name its area instead`);
        return;
      }
      const slash = target.indexOf("/");
      if (slash < 0) return; // a file beside this one
      includes += 1;
      const to = target.slice(0, slash);
      if (!floorOf.has(to)) {
        // The folders above every area keep helpers of their own; tests/support serves bench/ too.
        const top = rel(file).split("/")[0];
        const own = area === null && [top, "tests"].some((dir) => fs.existsSync(path.join(root, dir, to)));
        if (!own) problems.push(`${where}: ${area ?? top} -> ${to}: no such area`);
        return;
      }
      if (area === null || to === area) return;
      const [from, into] = [floorOf.get(area), floorOf.get(to)];
      if (into > from) {
        problems.push(`${where}: ${area} -> ${to} points up (floor ${from} -> ${into})`);
      } else if (into === from) {
        problems.push(`${where}: ${area} -> ${to} points sideways (both on floor ${from})`);
      }
    });
  }
  return { files, includes, problems };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const root = path.resolve(process.argv[2] ?? path.join(path.dirname(process.argv[1]), ".."));
  const { files, includes, problems } = check(root);
  for (const problem of problems) console.log(problem);
  console.log(`native layers: ${files} files, ${includes} includes, ${problems.length} problems`);
  process.exit(problems.length ? 1 : 0);
}
