import { defineConfig } from "vitest/config";

// Page tests: the test build in Chromium. They start a browser, so they run apart from the unit tests.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    // A loaded machine (the whole suite runs at once) makes pages slower: every wait has the one
    // generous bound of the unit tests' (src/test/asyncWaits.ts), and a test and a hook room for it.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    expect: { poll: { timeout: 60_000, interval: 100 } },
  },
});
