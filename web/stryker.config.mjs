// Mutation testing of the page: each run changes one piece of one area's code at a time and runs
// the tests that cover it; a change no test notices is a fault nobody would see. Run one area at
// a time with `npm run mutate -- <area>` (scripts/mutate.mjs names the area).
const area = process.env.VISTREL_MUTATE_AREA ?? "all";
const folder = process.env.VISTREL_MUTATE_FOLDER ?? "src";
const reports = "reports/mutation";

/** @type {import('@stryker-mutator/api/core').PartialStrykerOptions} */
export default {
  testRunner: "vitest",
  vitest: { configFile: "vite.config.ts", related: true },
  checkers: ["typescript"],
  tsconfigFile: "tsconfig.json",
  typescriptChecker: { prioritizePerformanceOverAccuracy: true },
  // The area's own code: not its tests, fixtures or type declarations.
  mutate: [`${folder}/**/*.{ts,tsx}`, "!src/**/*.test.{ts,tsx}", "!src/**/test/**", "!src/**/*.d.ts"],
  coverageAnalysis: "perTest",
  incremental: true,
  incrementalFile: `${reports}/${area}.incremental.json`,
  // A busy machine: the page's tests talk to local fakes and wait for readiness.
  timeoutMS: 30_000,
  timeoutFactor: 3,
  concurrency: 4,
  ignoreStatic: true,
  reporters: ["clear-text", "progress", "html", "json"],
  htmlReporter: { fileName: `${reports}/${area}.html` },
  jsonReporter: { fileName: `${reports}/${area}.json` },
  cleanTempDir: "always",
  tempDirName: ".stryker-tmp",
};
