// Checks a built page against what the content security policy admits: no inline script, no
// inline event handler, every script a file of its own under /assets/, and no eval in the bundle;
// and that the JavaScript the first screen waits for stays within its bound.
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join, normalize } from "node:path";

/**
 * Bytes of JavaScript before the first screen: 1.2 times a minimal React 19 + Vite 7 app's
 * 222,003 (bench/startup). React and react-dom are 221,600 of both; what is ours must stay small.
 */
export const STARTUP_JS_LIMIT = 266_400;

export function pageProblems(html) {
  const problems = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    const [, attrs, body] = m;
    if (body.trim() !== "") problems.push(`inline script: ${body.trim().slice(0, 60)}`);
    const src = /\bsrc="([^"]*)"/.exec(attrs)?.[1];
    if (!src) problems.push("a script without src");
    else if (!src.startsWith("/assets/")) problems.push(`a script outside /assets/: ${src}`);
  }
  for (const m of html.matchAll(/<[a-z][^>]*\s(on[a-z]+)\s*=/gi)) problems.push(`inline event handler: ${m[1]}`);
  if (/javascript:/i.test(html)) problems.push("a javascript: address");
  return problems;
}

export function bundleProblems(source) {
  const problems = [];
  if (/\beval\s*\(/.test(source)) problems.push("eval");
  if (/\bnew Function\s*\(/.test(source)) problems.push("new Function");
  return problems;
}

/**
 * The scripts a built page runs before its first screen: those index.html names (scripts and
 * module preloads) and every module they import statically; `import()` loads later. Answers
 * [file, bytes] pairs, `read(name)` giving a file's text by its path under the page's folder.
 */
export function startupScripts(html, read) {
  const todo = [
    ...[...html.matchAll(/<script\b[^>]*\bsrc="\/?([^"]+\.js)"/g)].map((m) => m[1]),
    ...[...html.matchAll(/<link\b[^>]*rel="modulepreload"[^>]*href="\/?([^"]+\.js)"/g)].map((m) => m[1]),
  ];
  const seen = new Map();
  while (todo.length > 0) {
    const name = normalize(todo.pop());
    if (seen.has(name)) continue;
    const code = read(name);
    seen.set(name, Buffer.byteLength(code));
    // Static imports only: `import x from"./a.js"`, `import"./a.js"`, `export … from"./a.js"`.
    for (const m of code.matchAll(/(?:\bfrom\s*|\bimport\s*)"(\.\/[^"]+\.js)"/g)) todo.push(join(dirname(name), m[1]));
  }
  return [...seen];
}

export function startupProblems(scripts, limit = STARTUP_JS_LIMIT) {
  const total = scripts.reduce((sum, [, bytes]) => sum + bytes, 0);
  if (total <= limit) return [];
  const files = scripts.map(([name, bytes]) => `${name} ${bytes}`).join(", ");
  return [`the first screen waits for ${total} bytes of JavaScript, more than ${limit} (${files})`];
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = process.argv[2] ?? "dist";
  const html = readFileSync(join(dir, "index.html"), "utf8");
  const problems = pageProblems(html);
  const scripts = startupScripts(html, (name) => readFileSync(join(dir, name), "utf8"));
  problems.push(...startupProblems(scripts));
  for (const name of readdirSync(join(dir, "assets"))) {
    if (name.endsWith(".js")) problems.push(...bundleProblems(readFileSync(join(dir, "assets", name), "utf8")).map((p) => `${name}: ${p}`));
  }
  if (problems.length) {
    console.error(`${dir}: the built page fails its checks:\n  ${problems.join("\n  ")}`);
    process.exit(1);
  }
  const total = scripts.reduce((sum, [, bytes]) => sum + bytes, 0);
  console.log(`${dir}: no inline script, no eval; ${total} bytes of JavaScript before the first screen`);
}
