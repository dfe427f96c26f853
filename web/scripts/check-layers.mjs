// The page's layers point one way. Every relative import under src/ (static, type-only, dynamic
// and re-exports) is an arrow; an arrow may only point to the same place or further down:
//
//   app/, main.tsx       the composition root: builds the features and wires them to the session
//   features/<name>/     one folder per feature; it reaches only its own folder and the base
//                        features (navigation, then notifications), never a sibling
//   ui/                  components two features share
//   services/            how views reach the composed services and the view registry
//   session/             the signed-in session, the organization, the board
//   i18n/                texts and locale
//   lib/                 plain helpers
//   native/              the bridge to the native side
//   config/              build-time values
//
// Test code (test/ folders, *.test.*) may also mount the whole app and use src/test/; a feature's
// tests still keep to their own feature. No module imports test code, and no arrows form a circle.
// Every exception in ALLOWED admits an arrow the layers would refuse.
//
// Every module of the page is reached from where the page starts: main.tsx, what index.html
// loads, and the workers a module starts (`new URL("./x.worker.ts", import.meta.url)`, an arrow
// like an import). A module nothing reaches is dead code that tests alone keep alive.
// Run: node scripts/check-layers.mjs [src]; exits 1 on a problem.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import ts from "typescript";

/** From the bottom up. */
export const LAYERS = ["config", "native", "lib", "i18n", "session", "services", "ui", "features", "app"];
/** Features every feature may use, in order: a base feature may use the ones before it. */
export const BASE_FEATURES = ["navigation", "notifications"];
/**
 * Arrows the layers don't admit yet, each with the reason it is still there. Keep it short.
 * `from` is a file; `to` a file or a folder ending in "/".
 */
export const ALLOWED = [];

const isTest = (file) => /\.test\.tsx?$/.test(file) || file.split("/").slice(0, -1).includes("test");

/** Where a file sits: its layer and, inside features/, its feature. */
function place(file) {
  const parts = file.split("/");
  if (parts.length === 1) return { layer: "app", feature: null }; // main.tsx and the styles at the root
  const layer = parts[0];
  return { layer, feature: layer === "features" ? parts[1] : null };
}

function arrowProblem(from, to) {
  if (isTest(to) && !isTest(from)) return "code imports test code";
  const a = place(from);
  const b = place(to);
  if (a.layer === "test") return null; // the shared test support composes anything
  if (isTest(from) && (b.layer === "app" || b.layer === "test")) return null;
  const rank = (p) => LAYERS.indexOf(p.layer);
  if (rank(a) < 0) return `${a.layer}/ is in no layer`;
  if (rank(b) < 0) return `${b.layer}/ is in no layer`;
  if (rank(b) > rank(a)) return `${a.layer}/ imports ${b.layer === "app" ? "app/" : `${b.layer}/`} above it`;
  if (a.feature && b.feature && a.feature !== b.feature) {
    const base = BASE_FEATURES.indexOf(b.feature);
    const own = BASE_FEATURES.indexOf(a.feature);
    if (base < 0 || (own >= 0 && own < base)) return `feature ${a.feature} imports feature ${b.feature}`;
  }
  return null;
}

const admits = (a, from, to) => a.from === from && (a.to.endsWith("/") ? to.startsWith(a.to) : to === a.to);

/** Every set of files whose arrows lead back to where they started (Tarjan's components). */
export function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  let next = 0;
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next);
    next += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) !== index.get(v)) return;
    const group = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      group.push(w);
    } while (w !== v);
    if (group.length > 1 || (graph.get(v) ?? []).includes(v)) found.push(group.sort());
  };
  for (const v of [...graph.keys()].sort()) if (!index.has(v)) visit(v);
  return found;
}

/** The problems of an import graph: file → the files it imports, paths relative to src/. */
export function layerProblems(graph, { allowed = ALLOWED } = {}) {
  const problems = [];
  const used = new Set();
  for (const [from, targets] of graph) {
    for (const to of targets) {
      const problem = arrowProblem(from, to);
      if (!problem) continue;
      const exception = allowed.find((a) => admits(a, from, to));
      if (exception) used.add(exception);
      else problems.push(`${from} → ${to}: ${problem}`);
    }
  }
  for (const a of allowed) if (!used.has(a)) problems.push(`an exception that admits nothing: ${a.from} → ${a.to}`);
  for (const group of circles(graph)) problems.push(`a circle of ${group.length} files: ${group.join(", ")}`);
  return problems.sort();
}

/** The page's modules no arrow from an entry point reaches; test code and missing entries aside. */
export function unreached(graph, entries) {
  const seen = new Set();
  const queue = entries.filter((e) => graph.has(e));
  for (const e of queue) seen.add(e);
  while (queue.length) {
    for (const to of graph.get(queue.pop()) ?? []) {
      if (seen.has(to) || !graph.has(to)) continue;
      seen.add(to);
      queue.push(to);
    }
  }
  return [...graph.keys()].filter((file) => !seen.has(file) && !isTest(file)).sort();
}

/** Where the page starts, relative to src/: main.tsx and the scripts of index.html beside src/. */
export function entryPoints(root) {
  const entries = fs.existsSync(path.join(root, "main.tsx")) ? ["main.tsx"] : [];
  const html = path.join(root, "..", "index.html");
  if (!fs.existsSync(html)) return entries;
  for (const [, src] of fs.readFileSync(html, "utf8").matchAll(/<script\b[^>]*\bsrc=["']([^"']+)["']/g)) {
    const file = path.relative(root, path.join(root, "..", src.split(/[?#]/)[0]));
    if (!file.startsWith("..") && !entries.includes(file)) entries.push(file);
  }
  return entries;
}

/** A module started as a worker: the relative address given to `new URL(..., import.meta.url)`. */
const WORKER_URL = /new\s+URL\(\s*(["'`])(\.{1,2}\/[^"'`]+)\1\s*,\s*import\.meta\.url\s*\)/g;

/** The import graph of the TypeScript files under a folder. */
export function importGraph(root) {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.tsx?$/.test(entry.name) && !entry.name.endsWith(".d.ts")) files.push(full);
    }
  };
  walk(root);
  const resolve = (from, specifier) => {
    const base = path.resolve(path.dirname(from), specifier);
    for (const c of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
      if (fs.existsSync(c) && fs.statSync(c).isFile()) return c;
    }
    throw new Error(`${path.relative(root, from)}: cannot find ${specifier}`);
  };
  const graph = new Map();
  for (const file of files) {
    const source = fs.readFileSync(file, "utf8");
    const imports = ts.preProcessFile(source, true, true).importedFiles;
    const targets = imports.filter((i) => i.fileName.startsWith(".")).map((i) => resolve(file, i.fileName));
    for (const [, , address] of source.matchAll(WORKER_URL)) {
      const target = path.resolve(path.dirname(file), address);
      if (files.includes(target)) targets.push(target);
    }
    graph.set(path.relative(root, file), [...new Set(targets.map((t) => path.relative(root, t)))]);
  }
  return graph;
}

/** Everything the check finds in the page's folder, sorted, with the graph it read. */
export function checkLayers(root) {
  const graph = importGraph(root);
  const problems = [
    ...layerProblems(graph),
    ...unreached(graph, entryPoints(root)).map((file) => `${file}: nothing the page loads imports it`),
  ].sort();
  return { graph, problems };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const root = path.resolve(process.argv[2] ?? "src");
  const { graph, problems } = checkLayers(root);
  const arrows = [...graph.values()].reduce((n, t) => n + t.length, 0);
  for (const p of problems) console.error(p);
  const count = problems.length === 1 ? "1 problem" : `${problems.length} problems`;
  console.log(`layers: ${graph.size} files, ${arrows} imports, ${count}`);
  process.exit(problems.length ? 1 : 0);
}
