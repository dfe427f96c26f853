// Mutation testing, one area of the page at a time: Stryker changes one piece of the area's code
// at a time (a condition, an operator, a literal, a call left out) and runs the tests that cover
// it; what survives is a change no test noticed.
//
//   npm run mutate -- <area> [--own] [more Stryker options]
//   npm run mutate -- --list
//
// `--own` runs only the area's own tests (its folder's *.test files) against its mutants, rather
// than every test that imports the changed file: a mutant they miss is one the area's tests miss.
// A change that makes a test wait forever is caught by Stryker's time limit, which then restarts
// the test process: slow on a busy machine. For tests that take well under a second,
// `VISTREL_TEST_TIMEOUT_MS=5000 npm run mutate -- ...` lets the test itself fail instead.
//
// On a busy machine an area's whole run takes hours (about 1.5 mutants a minute at a load of
// five times the cores): name the files with the most logic, comma-joined (`--mutate
// src/features/chats/widget/room.ts,src/features/chats/store.ts`; a second `--mutate` replaces
// the first), and `--checkers ""` gives the type checker's worker to a test runner (a mutant that
// does not compile then fails its tests instead).
//
// An area is a feature folder (chats, assistant, ...) or one of app, session, lib, ui, native,
// i18n. The reports go to reports/mutation/<area>.html and .json (kept out of the repository);
// the incremental file beside them lets the next run of the area test only what changed.
// A mutant that changes nothing a person or a peer could notice is marked in the code with
// `// Stryker disable next-line <mutator>: <reason>`.
import { spawn } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const features = readdirSync(join(web, "src/features")).filter((name) => statSync(join(web, "src/features", name)).isDirectory());
const shared = ["app", "session", "lib", "ui", "native", "i18n"];
const areas = new Map([...features.map((name) => [name, `src/features/${name}`]), ...shared.map((name) => [name, `src/${name}`])]);

const [area, ...options] = process.argv.slice(2);
if (!area || area === "--list" || !areas.has(area)) {
  if (area && area !== "--list") console.error(`no area named "${area}"`);
  console.log(`areas: ${[...areas.keys()].join(", ")}`);
  process.exit(area === "--list" ? 0 : 2);
}
const folder = areas.get(area);
if (!existsSync(join(web, folder))) {
  console.error(`${folder} is missing`);
  process.exit(2);
}

// stryker.config.mjs reads the area's files and report names from these. Stryker runs the tests
// in worker threads, where vite.config.ts's `test.env` TZ no longer sets the time zone dates are
// read in; so it is set here, for the whole run, to the same zone the tests' texts are written in.
const env = { ...process.env, TZ: "America/Sao_Paulo", VISTREL_MUTATE_AREA: area, VISTREL_MUTATE_FOLDER: folder };
const own = options.includes("--own");
const rest = options.filter((option) => option !== "--own");
const args = [
  "stryker",
  "run",
  "stryker.config.mjs",
  ...(own ? ["--testFiles", `${folder}/**/*.test.ts,${folder}/**/*.test.tsx`] : []),
  ...rest,
];
const child = spawn("npx", args, { cwd: web, env, stdio: "inherit" });
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => child.kill(signal));
child.on("close", (status) => process.exit(status ?? 1));
