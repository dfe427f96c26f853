/// <reference types="vitest/config" />
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// The values shared with the native side live in one file of the program's context, beside this
// folder; a copy of the folder made deeper inside it (the mutation runs' sandboxes) finds it too.
function contextFile(name: string): string {
  for (let dir = dirname(fileURLToPath(import.meta.url)); ; dir = dirname(dir)) {
    const file = join(dir, "context", name);
    if (existsSync(file)) return file;
    if (dirname(dir) === dir) throw new Error(`context/${name} not found above ${fileURLToPath(import.meta.url)}`);
  }
}
const values = contextFile("values.json");

// The page runs under a policy that admits only hashed scripts from our own origin:
// no inline scripts, no eval, and every asset a file of its own.
export default defineConfig(({ mode }) => ({
  esbuild: { jsx: "automatic" },
  resolve: { alias: { "@values": values } },
  build: {
    outDir: mode === "test" ? "dist-test" : "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      onwarn(warning, warn) {
        // The primitives library marks its modules for server rendering; that mark means nothing here.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "node",
    // Dates read in one time zone, so the texts a test states hold on any machine (three hours
    // behind UTC, all year).
    env: { TZ: "America/Sao_Paulo" },
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts"],
    setupFiles: ["src/test/asyncWaits.ts", "src/test/texts.ts", "src/test/throws.ts"],
    // Tests talk to local fake servers and load views' modules: one generous bound for a test and
    // for a hook alike, for a machine busy with the other suites, above the 60 s a wait inside
    // one may take (src/test/asyncWaits.ts, `until` in src/test/harness.ts).
    // A mutation run of fast tests may set a short bound (VISTREL_TEST_TIMEOUT_MS, see
    // scripts/mutate.mjs): a change that makes a test wait forever then fails it, rather than
    // costing the run a restart of its test process.
    testTimeout: Number(process.env.VISTREL_TEST_TIMEOUT_MS) || 120_000,
    hookTimeout: 120_000,
  },
}));
