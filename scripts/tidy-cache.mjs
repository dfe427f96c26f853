// Which sources clang-tidy must look at again: those whose inputs changed since a clean result was
// stored. A source's key is a hash of everything its result depends on: the clang-tidy program
// and its arguments, the .clang-tidy file, the source's compile command, and the contents of the
// source and of every header it included when the build compiled it (from the build's own record
// of each object's headers, so system headers count too). Paths inside the checkout and the build
// folder are left out of the key, so checkouts of the tree share the results.
//   node scripts/tidy-cache.mjs pending <build folder> <cache folder> <regex of files> <tidy args...>
//     prints the files to check, one a line (all of them where nothing is stored), and on
//     standard error how many files the regex names;
//   node scripts/tidy-cache.mjs store <build folder> <cache folder> <tidy args...> < files
//     stores a clean result for each file read from standard input.
// A source the build has not compiled yet (no record of its headers) is always checked.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const [mode, buildArg, cacheArg, ...rest] = process.argv.slice(2);
if (!["pending", "store"].includes(mode) || !buildArg || !cacheArg) {
  console.error("usage: tidy-cache.mjs pending|store <build folder> <cache folder> ...");
  process.exit(2);
}
const build = path.resolve(buildArg);
const cache = path.resolve(cacheArg);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const pattern = mode === "pending" ? new RegExp(rest.shift()) : null;
const tidyArgs = rest;

const neutral = (text) => text.split(build).join("<build>").split(root).join("<root>");

const commands = new Map();
for (const entry of JSON.parse(readFileSync(path.join(build, "compile_commands.json"), "utf8"))) {
  commands.set(path.resolve(entry.directory, entry.file), entry);
}

// Every object's headers, as the build recorded them: "<object>: #deps ..." then indented paths.
const depsOf = new Map();
let current = null;
for (const line of execFileSync("ninja", ["-C", build, "-t", "deps"], { encoding: "utf8", maxBuffer: 1 << 30 }).split("\n")) {
  if (!line.startsWith(" ") && line.includes(": #deps")) {
    current = [];
    depsOf.set(line.slice(0, line.indexOf(": #deps")), current);
    if (!line.includes("(VALID)")) current.stale = true;
  } else if (line.trim() && current) {
    current.push(path.resolve(build, line.trim()));
  }
}

const contentHashes = new Map();
const contentHash = (file) => {
  if (!contentHashes.has(file)) {
    contentHashes.set(file, existsSync(file) ? createHash("sha256").update(readFileSync(file)).digest("hex") : "missing");
  }
  return contentHashes.get(file);
};

const tidyVersion = execFileSync("clang-tidy-16", ["--version"], { encoding: "utf8" });
const config = readFileSync(path.join(root, ".clang-tidy"), "utf8");

/** The key of a source's result, or null when the build has no record of its headers. */
function keyOf(file) {
  const entry = commands.get(file);
  if (!entry) return null;
  const object = entry.command.match(/ -o (\S+)/)?.[1];
  const deps = object && depsOf.get(object);
  if (!deps || deps.stale || !deps.length) return null;
  const h = createHash("sha256");
  h.update(tidyVersion).update("\0").update(tidyArgs.join("\0")).update("\0").update(config).update("\0");
  h.update(neutral(entry.command)).update("\0").update(neutral(file)).update("\0");
  for (const dep of [file, ...deps]) h.update(neutral(dep)).update(" ").update(contentHash(dep)).update("\n");
  return h.digest("hex");
}

const stored = (key) => path.join(cache, key.slice(0, 2), key);

if (mode === "pending") {
  const files = [...commands.keys()].filter((f) => pattern.test(f)).sort();
  for (const file of files) {
    const key = keyOf(file);
    if (!key || !existsSync(stored(key))) console.log(file);
  }
  console.error(files.length);
} else {
  for (const file of readFileSync(0, "utf8").split("\n").filter(Boolean)) {
    const key = keyOf(file);
    if (!key) continue;
    mkdirSync(path.dirname(stored(key)), { recursive: true });
    writeFileSync(stored(key), `${neutral(file)}\n`);
  }
}
