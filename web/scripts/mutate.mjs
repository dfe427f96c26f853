// Checks that the tests notice small changes of logic: applies listed one-line changes one at a
// time, runs the named tests for each, restores the file, and reports the changes no test noticed.
//
//   node scripts/mutate.mjs scripts/mutations/navigation.json [index...]
//
// A list is JSON: { "tests": ["src/features/x"], "mutations": [{ "file", "find", "replace", "why"? }] }.
// `find` must occur exactly once in its file (paths are relative to web/). Exits with 1 when a
// change went unnoticed or a list entry does not apply, with 2 when the tests fail unchanged.
// Run one list at a time per checkout: the changes are made in the files themselves.
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const [listPath, ...picked] = process.argv.slice(2);
if (!listPath) {
  console.error("usage: node scripts/mutate.mjs <list.json> [index...]");
  process.exit(2);
}
const list = JSON.parse(readFileSync(resolve(process.cwd(), listPath), "utf8"));
const chosen = picked.length ? picked.map(Number) : list.mutations.map((_, i) => i);

// The file being changed, put back however the run ends, and the tests running.
let pending = null;
let child = null;
const restore = () => {
  if (pending) writeFileSync(pending.path, pending.text);
  pending = null;
};
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    restore();
    if (child) process.kill(-child.pid, "SIGTERM");
    process.exit(130);
  });
}

/** Runs the listed tests in a process group of their own; answers the exit status and the output. */
const runTests = () =>
  new Promise((resolveRun) => {
    const args = ["vitest", "run", ...list.tests, "--bail=1", "--pool=threads", "--poolOptions.threads.maxThreads=2", "--reporter=dot"];
    child = spawn("npx", args, { cwd: web, env: { ...process.env, CI: "1" }, detached: true });
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    child.on("close", (status) => {
      child = null;
      resolveRun({ status, output });
    });
  });

// The tests must pass as the code stands, or every change would look noticed.
const clean = await runTests();
if (clean.status !== 0) {
  console.error(`The tests fail without any change:\n${clean.output}`);
  process.exit(2);
}

const unnoticed = [];
const broken = [];
for (const i of chosen) {
  const m = list.mutations[i];
  const path = resolve(web, m.file);
  const text = readFileSync(path, "utf8");
  const count = text.split(m.find).length - 1;
  const label = `#${i} ${m.file}: ${m.why ?? m.find.trim()}`;
  if (count !== 1) {
    broken.push(`${label} (found ${count} times)`);
    console.log(`?? ${label}: found ${count} times`);
    continue;
  }
  pending = { path, text };
  writeFileSync(
    path,
    text.replace(m.find, () => m.replace),
  );
  try {
    const run = await runTests();
    const noticed = run.status !== 0;
    if (!noticed) unnoticed.push(label);
    console.log(`${noticed ? "caught  " : "MISSED  "} ${label}`);
  } finally {
    restore();
  }
}

console.log(
  `\n${unnoticed.length} of ${chosen.length - broken.length} changes unnoticed${broken.length ? `, ${broken.length} not applied` : ""}`,
);
for (const label of unnoticed) console.log(`  missed: ${label}`);
for (const label of broken) console.log(`  not applied: ${label}`);
process.exit(unnoticed.length || broken.length ? 1 : 0);
