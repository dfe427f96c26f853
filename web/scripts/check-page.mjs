// Checks a built page against what the content security policy admits: no inline script, no
// inline event handler, every script a file of its own under /assets/, and no eval in the bundle;
// and that the JavaScript the first screen waits for stays within its bound, both for the sign-in
// screen and for a signed-in start's first view.
import { readFileSync, readdirSync } from "node:fs";
import { basename, dirname, join, normalize } from "node:path";

/**
 * Bytes of JavaScript before the first screen: 1.2 times a minimal React 19 + Vite 7 app's
 * 222,003 (bench/startup). React and react-dom are 221,600 of both; what is ours must stay small.
 */
export const STARTUP_JS_LIMIT = 266_400;

/**
 * What a signed-in start loads before its first view, past the entry: the chunks of the modules
 * it imports on the way, by the name each chunk takes from its module: the signed-in work, the
 * first features' composition, the shell and the overview (the view a start opens).
 */
export const SIGNED_IN_START = ["signedIn", "composeFirst", "Shell", "Overview"];
/** The goal for a signed-in start's first view: 1.5 times the minimal app's 222,003 bytes. */
export const SIGNED_IN_JS_GOAL = 333_004;
/**
 * The bound the guard holds a signed-in start to, now within the goal: about what it loads now
 * (332,964 bytes: the board's failures' texts come with their module, the move to another
 * organization with the organizations' module, where a clicked notification leads and the test
 * notification when first needed, earlier clicks kept; 334,712 before them: the board's reads
 * and decoders load with the first refresh, the overview's
 * failures with the first it shows; the keyboard's handling, the command table, the toasts'
 * queue and list, the updater, the decisions' announcing and the web places' addresses when
 * first needed or once idle after the first view, what was asked of them before kept; 350,426
 * before them: the other features, their texts, the
 * menus and dialogs, the search palette's and the update sheet's texts and the later features'
 * notifications load after the first view; the first features' texts come in English, the chosen
 * language's when it is another; the browser's half of a sign-in loads when a sign-in starts; the
 * texts of the account menu, a dialog, a note, the updates' banner and the board's views past the
 * overview come with their modules, the settings' with the rest; the person's organizations and
 * an update's download load when first needed; 296 of them the row the sidebar keeps for the app
 * chats' list until it comes), so that it only shrinks.
 */
export const SIGNED_IN_JS_LIMIT = 333_000;

/** Chunks the sign-in screen never waits for: the signed-in work, the features and the shell. */
export const SIGNED_IN_ONLY = [...SIGNED_IN_START, "compose"];

/** Chunks a signed-in start never waits for: the browser's half of a sign-in. */
export const SIGNED_OUT_ONLY = ["browserSignIn"];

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
  return reachedScripts(html, read, () => false);
}

/**
 * The scripts a signed-in start loads before its first view: those of the first screen, and each
 * chunk named in `path` that they or another such chunk load with `import()`, with its static
 * imports (the build's preload fetches those with it). Answers the [file, bytes] pairs and the
 * names of `path` it never reached (a renamed module, a chunk gone).
 */
export function signedInScripts(html, read, path = SIGNED_IN_START) {
  const reached = new Set();
  const scripts = reachedScripts(html, read, (file) => {
    const name = path.find((n) => basename(file).startsWith(`${n}-`));
    if (name) reached.add(name);
    return name !== undefined;
  });
  return { scripts, missing: path.filter((n) => !reached.has(n)) };
}

// Every script from index.html on, through static imports and the `import()`s that `follow` admits.
function reachedScripts(html, read, follow) {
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
    // Static imports: `import x from"./a.js"`, `import"./a.js"`, `export … from"./a.js"`.
    for (const m of code.matchAll(/(?:\bfrom\s*|\bimport\s*)"(\.\/[^"]+\.js)"/g)) todo.push(join(dirname(name), m[1]));
    // Dynamic ones: `import("./a.js")`.
    for (const m of code.matchAll(/\bimport\(\s*"(\.\/[^"]+\.js)"\s*\)/g)) {
      const file = join(dirname(name), m[1]);
      if (follow(file)) todo.push(file);
    }
  }
  return [...seen];
}

/** The first screen's scripts that belong to a signed-in window only (a static import that pulled one in). */
export function signedOutProblems(scripts, names = SIGNED_IN_ONLY) {
  return scripts
    .filter(([file]) => names.some((n) => basename(file).startsWith(`${n}-`)))
    .map(([file]) => `the sign-in screen waits for ${file}, which only a signed-in window needs`);
}

export function startupProblems(scripts, limit = STARTUP_JS_LIMIT, what = "the first screen") {
  const total = scripts.reduce((sum, [, bytes]) => sum + bytes, 0);
  if (total <= limit) return [];
  const files = scripts.map(([name, bytes]) => `${name} ${bytes}`).join(", ");
  return [`${what} waits for ${total} bytes of JavaScript, more than ${limit} (${files})`];
}

/**
 * A signed-in start's problems: chunks of its path not found, the sign-in's chunks it would wait
 * for, and more bytes than its bound.
 */
export function signedInProblems({ scripts, missing }, limit = SIGNED_IN_JS_LIMIT, signedOutOnly = SIGNED_OUT_ONLY) {
  return [
    ...missing.map((name) => `a signed-in start's ${name} chunk is not reached from the entry: check-page.mjs names the path`),
    ...scripts
      .filter(([file]) => signedOutOnly.some((n) => basename(file).startsWith(`${n}-`)))
      .map(([file]) => `a signed-in start waits for ${file}, which only a sign-in needs`),
    ...startupProblems(scripts, limit, "a signed-in start's first view"),
  ];
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = process.argv[2] ?? "dist";
  const html = readFileSync(join(dir, "index.html"), "utf8");
  const problems = pageProblems(html);
  const readFile = (name) => readFileSync(join(dir, name), "utf8");
  const scripts = startupScripts(html, readFile);
  problems.push(...startupProblems(scripts), ...signedOutProblems(scripts));
  const signedIn = signedInScripts(html, readFile);
  problems.push(...signedInProblems(signedIn));
  for (const name of readdirSync(join(dir, "assets"))) {
    if (name.endsWith(".js")) problems.push(...bundleProblems(readFileSync(join(dir, "assets", name), "utf8")).map((p) => `${name}: ${p}`));
  }
  if (problems.length) {
    console.error(`${dir}: the built page fails its checks:\n  ${problems.join("\n  ")}`);
    process.exit(1);
  }
  const bytes = (list) => list.reduce((sum, [, n]) => sum + n, 0);
  const total = bytes(scripts);
  const signedInTotal = bytes(signedIn.scripts);
  console.log(
    `${dir}: no inline script, no eval; ${total} bytes of JavaScript before the sign-in screen, ` +
      `${signedInTotal} in ${signedIn.scripts.length} files before a signed-in start's first view ` +
      `(${(signedInTotal / 222_003).toFixed(2)}x the minimal app; goal ${SIGNED_IN_JS_GOAL}, 1.5x)`,
  );
}
