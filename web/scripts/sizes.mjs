// The longest files and functions of a tree, for the native C++ (src/) and the page's TypeScript
// (web/src, tests left out: *.test.ts(x) and test/ folders). Lines are counted as they stand in
// the file, blank lines and comments included; a function runs from the line its declaration
// starts on to the line of its closing brace.
//
// TypeScript functions come from the compiler's syntax tree: function declarations, methods,
// constructors and accessors, and arrow functions and function expressions that have a name, by
// the variable, property or class field that holds them, also through one wrapping call such as
// memo(...) or useCallback(...). Anonymous callbacks (a map's, an effect's) count as part of the
// function around them and are not listed on their own.
//
// C++ functions come from Universal Ctags (its JSON output with end lines): every function
// definition at namespace or class level, free or member, defined in a class body or outside it.
// Lambdas count as part of the function around them.
//
// Run: node web/scripts/sizes.mjs [ROOT] [TITLE]  (ROOT: the tree to measure, default the repo;
// scripts/sizes.sh measures a revision).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import ts from "typescript";

/** How many of the longest files and functions are listed. */
export const TOP = 10;

/** Lines of a text: its newlines, and one more for a last line without one. */
export const lineCount = (text) => (text === "" ? 0 : text.split("\n").length - (text.endsWith("\n") ? 1 : 0));

const isTsTest = (rel) => /\.test\.tsx?$/.test(rel) || rel.split("/").slice(0, -1).includes("test");

/** The files under `dir` (relative to `root`) whose name passes `keep`, sorted. */
function filesUnder(root, dir, keep) {
  const out = [];
  const walk = (rel) => {
    const full = path.join(root, rel);
    if (!fs.existsSync(full)) return;
    for (const entry of fs.readdirSync(full, { withFileTypes: true })) {
      const child = `${rel}/${entry.name}`;
      if (entry.isDirectory()) walk(child);
      else if (entry.isFile() && keep(child)) out.push(child);
    }
  };
  walk(dir);
  return out.sort();
}

/** Unwraps parentheses and type assertions around an expression, upwards. */
function outerExpression(node) {
  let n = node;
  while (
    n.parent &&
    (ts.isParenthesizedExpression(n.parent) ||
      ts.isAsExpression(n.parent) ||
      ts.isSatisfiesExpression(n.parent) ||
      ts.isTypeAssertionExpression(n.parent))
  )
    n = n.parent;
  return n;
}

const propertyName = (name) =>
  name && (ts.isIdentifier(name) || ts.isStringLiteral(name) || ts.isPrivateIdentifier(name)) ? name.text : null;

/** The name of the class or object literal a member sits in, when it has one. */
function ownerName(member) {
  const owner = member.parent;
  if (ts.isClassLike(owner)) return owner.name?.text ?? "(class)";
  if (ts.isObjectLiteralExpression(owner)) {
    const holder = outerExpression(owner).parent;
    if (holder && ts.isVariableDeclaration(holder) && ts.isIdentifier(holder.name)) return holder.name.text;
  }
  return null;
}

const qualified = (member, name) => {
  const owner = ownerName(member);
  return owner ? `${owner}.${name}` : name;
};

/** The name a function is known by, or null for an anonymous callback. */
export function functionName(node) {
  if (ts.isFunctionDeclaration(node)) return node.name?.text ?? "default";
  if (ts.isConstructorDeclaration(node)) return qualified(node, "constructor");
  if (ts.isMethodDeclaration(node) || ts.isGetAccessorDeclaration(node) || ts.isSetAccessorDeclaration(node)) {
    const name = propertyName(node.name);
    return name === null ? null : qualified(node, name);
  }
  if (!ts.isArrowFunction(node) && !ts.isFunctionExpression(node)) return null;
  let holder = outerExpression(node).parent;
  // One wrapping call by a plain name: memo(function Row() {…}), useCallback(() => …, deps).
  if (holder && ts.isCallExpression(holder) && ts.isIdentifier(holder.expression) && holder.arguments[0] === outerExpression(node))
    holder = outerExpression(holder).parent;
  if (ts.isFunctionExpression(node) && node.name) return node.name.text;
  if (!holder) return null;
  if (ts.isVariableDeclaration(holder)) return ts.isIdentifier(holder.name) ? holder.name.text : null;
  if (ts.isPropertyDeclaration(holder) || ts.isPropertyAssignment(holder)) {
    const name = propertyName(holder.name);
    return name === null ? null : qualified(holder, name);
  }
  if (ts.isExportAssignment(holder)) return "default";
  return null;
}

/** The named functions of one TypeScript file, each with its first line and its line count. */
export function tsFunctions(fileName, text) {
  const kind = fileName.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, kind);
  const found = [];
  const visit = (node) => {
    if (ts.isFunctionLike(node) && "body" in node && node.body) {
      const name = functionName(node);
      if (name !== null) {
        const first = source.getLineAndCharacterOfPosition(node.getStart(source)).line;
        const last = source.getLineAndCharacterOfPosition(node.getEnd()).line;
        found.push({ name, line: first + 1, lines: last - first + 1 });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

/** The function definitions of the C++ files under `dir`, read by Universal Ctags. */
export function cppFunctions(root, dir) {
  const run = spawnSync("ctags", ["--output-format=json", "--fields=+neZ", "--kinds-C++=f", "--languages=C++", "-R", "-f", "-", dir], {
    cwd: root,
    encoding: "utf8",
    maxBuffer: 256 * 1024 * 1024,
  });
  if (run.error || run.status !== 0) return null;
  const found = [];
  for (const line of run.stdout.split("\n")) {
    if (!line.startsWith("{")) continue;
    const tag = JSON.parse(line);
    // A lambda is a function inside a function: it belongs to the one around it.
    if (tag._type !== "tag" || tag.kind !== "function" || tag.scopeKind === "function" || !tag.end) continue;
    const scope = (tag.scope ?? "")
      .split("::")
      .filter((part) => part && part !== "vistrel" && !part.startsWith("__anon"))
      .join("::");
    found.push({ file: tag.path, name: scope ? `${scope}::${tag.name}` : tag.name, line: tag.line, lines: tag.end - tag.line + 1 });
  }
  return found;
}

const longest = (items) => [...items].sort((a, b) => b.lines - a.lines || a.file.localeCompare(b.file) || a.line - b.line).slice(0, TOP);

/** The measures of one part of a tree: its files and functions, longest first. */
export function measure(root, part) {
  const files = filesUnder(root, part.dir, part.keep).map((file) => ({
    file,
    lines: lineCount(fs.readFileSync(path.join(root, file), "utf8")),
  }));
  const functions =
    part.kind === "ts"
      ? files.flatMap(({ file }) => tsFunctions(file, fs.readFileSync(path.join(root, file), "utf8")).map((f) => ({ file, ...f })))
      : cppFunctions(root, part.dir);
  return {
    title: part.title,
    fileCount: files.length,
    totalLines: files.reduce((sum, f) => sum + f.lines, 0),
    files: longest(files),
    functionCount: functions?.length ?? null,
    functions: functions ? longest(functions) : null,
  };
}

export const PARTS = [
  { title: "Native C++ (src/)", dir: "src", kind: "cpp", keep: (rel) => /\.(cpp|hpp|h|cc)$/.test(rel) },
  {
    title: "Web TypeScript (web/src, without tests)",
    dir: "web/src",
    kind: "ts",
    keep: (rel) => /\.tsx?$/.test(rel) && !rel.endsWith(".d.ts") && !isTsTest(rel),
  },
];

/** The report's text for the measures of each part. */
export function report(title, measures) {
  const out = [title, ""];
  for (const m of measures) {
    out.push(`${m.title}: ${m.fileCount} files, ${m.totalLines} lines, ${m.functionCount ?? "?"} functions`);
    out.push(`  ${TOP} longest files`);
    for (const f of m.files) out.push(`  ${String(f.lines).padStart(6)}  ${f.file}`);
    out.push(`  ${TOP} longest functions`);
    if (m.functions === null) out.push("    (not measured: Universal Ctags is not installed)");
    else for (const f of m.functions) out.push(`  ${String(f.lines).padStart(6)}  ${f.name}  (${f.file}:${f.line})`);
    out.push("");
  }
  return out.join("\n");
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
  const root = path.resolve(process.argv[2] ?? repo);
  const title = process.argv[3] ?? `Sizes of ${root}`;
  process.stdout.write(
    report(
      title,
      PARTS.map((part) => measure(root, part)),
    ) + "\n",
  );
}
