// Checks a built page against what the content security policy admits: no inline script, no
// inline event handler, every script a file of its own under /assets/, and no eval in the bundle.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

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

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = process.argv[2] ?? "dist";
  const problems = pageProblems(readFileSync(join(dir, "index.html"), "utf8"));
  for (const name of readdirSync(join(dir, "assets"))) {
    if (name.endsWith(".js")) problems.push(...bundleProblems(readFileSync(join(dir, "assets", name), "utf8")).map((p) => `${name}: ${p}`));
  }
  if (problems.length) {
    console.error(`${dir}/index.html breaks the page policy:\n  ${problems.join("\n  ")}`);
    process.exit(1);
  }
  console.log(`${dir}: no inline script, no eval`);
}
